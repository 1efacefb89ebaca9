#include "platform/data_folders.h"

#include "platform/windows/users_modify_acl.h"
#include "platform/windows/win32.h"

#include <aclapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <memory>

namespace brenvik::platform {
namespace {

// The variable's value, or nothing when it is unset or empty. Read through
// the Win32 environment, which is what _wputenv and a parent process set.
std::optional<std::wstring> environment_value(const wchar_t* name) {
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    while (size > 1) {
        std::wstring value(size, L'\0');
        const DWORD got = ::GetEnvironmentVariableW(name, value.data(), size);
        if (got == 0) {
            return std::nullopt;
        }
        if (got < size) {
            value.resize(got);
            return value;
        }
        size = got;  // it grew in between
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> known_profile_folder() {
    wchar_t* folder = nullptr;
    std::optional<std::filesystem::path> result;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &folder)) && folder != nullptr &&
        *folder != L'\0') {
        result = std::filesystem::path(folder);
    }
    ::CoTaskMemFree(folder);
    return result;
}

// Gives BUILTIN\Users Modify on `folder`, inherited below it. The folder's
// other entries stay, those it inherits from its parent (ProgramData's)
// included. Best effort: false when the list could not be read or written.
bool grant_users_modify(const std::filesystem::path& folder) {
    const std::wstring name = win32::system_name(folder);
    PACL current = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &current,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const std::unique_ptr<void, win32::LocalFreeDeleter> descriptor_owner(descriptor);
    const win32::local_acl updated = win32::with_users_modify(current);
    return updated &&
           ::SetNamedSecurityInfoW(const_cast<LPWSTR>(name.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, updated.get(), nullptr) == ERROR_SUCCESS;
}

}  // namespace

void create_machine_data_folder(const std::filesystem::path& folder) {
    if (!folder.parent_path().empty()) {
        std::filesystem::create_directories(folder.parent_path());
    }
    // Only the call that makes the folder grants the right: a folder the
    // installer or an administrator made keeps the rights they gave it.
    if (std::filesystem::create_directory(folder)) {
        grant_users_modify(folder);
    }
}

std::optional<std::filesystem::path> machine_data_folder() {
    if (auto value = environment_value(L"ALLUSERSPROFILE")) {
        return std::filesystem::path(*value);
    }
    return std::nullopt;
}

std::filesystem::path home_folder() {
    if (auto value = environment_value(L"USERPROFILE")) {
        return std::filesystem::path(*value);
    }
    if (auto folder = known_profile_folder()) {
        return *folder;
    }
    return std::filesystem::path(L"C:\\");
}

// Not created here, as on Linux: the caller creates what it needs.
std::filesystem::path user_app_data_folder(const std::string& app_name) {
    return home_folder() / L"AppData" / L"Local" / win32::to_wide(app_name);
}

}  // namespace brenvik::platform
