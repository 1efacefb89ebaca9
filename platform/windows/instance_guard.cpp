// Windows single-instance guard: the named mutex "Global\BrenvikMutex".
//
// Unlike the Linux guard, the name does not depend on the data folder: the
// Windows product's written name for its guard is this one machine-wide name,
// part of its outside interface (an installer can look for it), and the
// Global\ namespace makes it hold across every logon session of the machine,
// whatever ALLUSERSPROFILE says. Two test runs with their own data folders
// therefore share the guard on Windows. The handle is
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
