// The access list a machine-wide data folder gets when Brenvik makes it: every
// account of the machine may change what is in it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <aclapi.h>

#include <memory>

namespace brenvik::platform::win32 {

struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using local_acl = std::unique_ptr<ACL, LocalFreeDeleter>;

// The Modify right: read, write, run, delete.
inline constexpr DWORD USERS_MODIFY_RIGHTS = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

// `current` (which may be null) with one entry more: BUILTIN\Users allowed
// Modify on the folder and, inherited, on all it will hold. Nothing when the
// list cannot be built. Header-only, so that the installer's helper (a
// program of its own) grants exactly what Brenvik grants.
inline local_acl with_users_modify(PACL current) {
    BYTE users[SECURITY_MAX_SID_SIZE];
    DWORD users_size = sizeof users;
    if (!::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &users_size)) {
        return nullptr;
    }
    EXPLICIT_ACCESS_W grant{};
    grant.grfAccessPermissions = USERS_MODIFY_RIGHTS;
    grant.grfAccessMode = GRANT_ACCESS;
    grant.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grant.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    grant.Trustee.ptstrName = reinterpret_cast<LPWSTR>(users);
    PACL updated = nullptr;
    if (::SetEntriesInAclW(1, &grant, current, &updated) != ERROR_SUCCESS) {
        return nullptr;
    }
    return local_acl(updated);
}

}  // namespace brenvik::platform::win32
