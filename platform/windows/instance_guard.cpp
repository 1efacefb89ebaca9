// Windows single-instance guard: the named mutex "Global\BrenvikMutex".
//
// Unlike the Linux guard, the name does not depend on the data folder: the
// Windows product is known by this one machine-wide name (other tools and the
// installer look for it), and the Global\ namespace makes it hold across every
// logon session of the machine, whatever ALLUSERSPROFILE says. The handle is
// never closed; the system frees the name when the process ends, even after a
// crash.
#include "platform/instance_guard.h"

#include "platform/windows/win32.h"

namespace brenvik::platform {
namespace {

HANDLE mutex_handle = nullptr;

}  // namespace

bool acquire_instance_guard(const std::filesystem::path&) {
    HANDLE handle = ::CreateMutexW(nullptr, FALSE, L"Global\\BrenvikMutex");
    const DWORD error = ::GetLastError();
    if (handle != nullptr) {
        mutex_handle = handle;  // held, deliberately unowned by any RAII type, until the process ends
    }
    // Every other outcome, a failed creation included, counts as the only instance.
    return error != ERROR_ALREADY_EXISTS;
}

}  // namespace brenvik::platform
