// Windows single-instance guard: the named mutex "Global\BrenvikMutex".
//
// Unlike the Linux guard, the name does not depend on the data folder: the
// Windows product's written name for its guard is this one machine-wide name,
// part of its outside interface (an installer can look for it), and the
// Global\ namespace makes it hold across every logon session of the machine,
// whatever ALLUSERSPROFILE says. Two test runs with their own data folders
// therefore share the guard on Windows. The handle is never closed; the
// system frees the name when the process ends, even after a crash.
//
// Several accounts: with default security the mutex would carry its
// creator's default DACL, and another account's open would fail with
// ERROR_ACCESS_DENIED. The mutex is therefore made with a DACL that lets
// everyone wait on it, and it is opened asking for no more than that. An
// open that is still refused means the name exists and belongs to someone
// else: another instance runs.
#include "platform/instance_guard.h"

#include "platform/windows/mutex_outcome.h"
#include "platform/windows/win32.h"

#include <sddl.h>

namespace brenvik::platform {
namespace {

HANDLE mutex_handle = nullptr;

// Everyone (WD) may wait on it (SYNCHRONIZE) and release it
// (MUTEX_MODIFY_STATE); nobody but the owner may change its security.
constexpr wchar_t mutex_security[] = L"D:(A;;0x00100001;;;WD)";

class LocalSecurityDescriptor {
public:
    LocalSecurityDescriptor() {
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(mutex_security, SDDL_REVISION_1, &descriptor_,
                                                                    nullptr)) {
            descriptor_ = nullptr;
        }
    }
    ~LocalSecurityDescriptor() {
        if (descriptor_ != nullptr) {
            ::LocalFree(descriptor_);
        }
    }
    LocalSecurityDescriptor(const LocalSecurityDescriptor&) = delete;
    LocalSecurityDescriptor& operator=(const LocalSecurityDescriptor&) = delete;
    PSECURITY_DESCRIPTOR get() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace

InstanceGuard acquire_instance_guard(const std::filesystem::path&) {
    const LocalSecurityDescriptor descriptor;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    ::SetLastError(ERROR_SUCCESS);
    HANDLE handle =
        ::CreateMutexExW(descriptor.get() != nullptr ? &attributes : nullptr, L"Global\\BrenvikMutex", 0, SYNCHRONIZE);
    const DWORD error = ::GetLastError();
    if (handle != nullptr) {
        mutex_handle = handle;  // held, deliberately unowned by any RAII type, until the process ends
    }
    return win32::mutex_outcome(handle != nullptr, error);
}

InstanceGuard win32::mutex_outcome(bool opened, DWORD error) {
    if (error == ERROR_ALREADY_EXISTS || (!opened && error == ERROR_ACCESS_DENIED)) {
        return {false, {}};
    }
    if (!opened) {
        return {true, "Global\\BrenvikMutex: " + system_text(error)};
    }
    return {true, {}};
}

}  // namespace brenvik::platform
