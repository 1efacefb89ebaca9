// Where Windows keeps the data folders: the process environment as Win32 sees
// it (what a parent process or _wputenv set), empty values counting as unset.
#include "platform/data_folders.h"
#include "platform/windows/users_modify_acl.h"
#include "platform/windows/win32.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

#include <optional>
#include <string>
#include <vector>

namespace brenvik::testing {
namespace {

// Sets (or, with nothing, removes) a variable for the test's lifetime.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, std::optional<std::wstring> value) : name_(name) {
        wchar_t buffer[32768];
        const DWORD got = ::GetEnvironmentVariableW(name, buffer, 32768);
        if (got > 0 && got < 32768) {
            previous_ = std::wstring(buffer, got);
        }
        set(value);
    }
    ~ScopedVariable() { set(previous_); }

private:
    void set(const std::optional<std::wstring>& value) {
        ::SetEnvironmentVariableW(name_, value ? value->c_str() : nullptr);
        ::_wputenv_s(name_, value ? value->c_str() : L"");
    }
    const wchar_t* name_;
    std::optional<std::wstring> previous_;
};

TEST(DataFoldersWindows, machine_folder_is_allusersprofile_and_an_empty_value_counts_as_unset) {
    {
        ScopedVariable v(L"ALLUSERSPROFILE", L"D:\\Donn\u00e9es\\\u0928\u093f\u0930\u094d\u092f\u093e\u0924");
        EXPECT_EQ(
            platform::machine_data_folder(),
            std::optional<std::filesystem::path>(L"D:\\Donn\u00e9es\\\u0928\u093f\u0930\u094d\u092f\u093e\u0924"));
    }
    {
        ScopedVariable v(L"ALLUSERSPROFILE", L"");
        EXPECT_EQ(platform::machine_data_folder(), std::nullopt);
    }
    {
        ScopedVariable v(L"ALLUSERSPROFILE", std::nullopt);
        EXPECT_EQ(platform::machine_data_folder(), std::nullopt);
    }
}

TEST(DataFoldersWindows, home_is_userprofile_else_the_profile_folder_and_app_data_is_under_it) {
    {
        ScopedVariable v(L"USERPROFILE", L"E:\\Users\\\u00e9l\u00e8ve");
        EXPECT_EQ(platform::home_folder(), std::filesystem::path(L"E:\\Users\\\u00e9l\u00e8ve"));
        EXPECT_EQ(platform::user_app_data_folder("Brenvik"),
                  std::filesystem::path(L"E:\\Users\\\u00e9l\u00e8ve\\AppData\\Local\\Brenvik"));
    }
    ScopedVariable v(L"USERPROFILE", L"");
    const auto home = platform::home_folder();
    EXPECT_TRUE(home.is_absolute()) << platform::win32::path_text(home);
    EXPECT_NE(home, std::filesystem::path(L"")) << "the known profile folder stands in for an empty USERPROFILE";
}

// BUILTIN\Users' allowing entries in the DACL of a file or folder, as read
// back from the system.
struct UsersEntry {
    DWORD mask = 0;
    BYTE flags = 0;
};

struct ReadDacl {
    bool read = false;
    DWORD entries = 0;
    std::vector<UsersEntry> users;
    std::string all;  // every entry as type:SID:mask:flags, for failure messages
};

ReadDacl entries_of(PACL dacl) {
    ReadDacl result;
    result.read = true;
    BYTE users[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof users;
    ::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size);
    result.entries = dacl != nullptr ? dacl->AceCount : 0;
    for (DWORD i = 0; i < result.entries; ++i) {
        ACE_HEADER* header = nullptr;
        if (::GetAce(dacl, i, reinterpret_cast<void**>(&header)) && header->AceType <= ACCESS_DENIED_ACE_TYPE) {
            const auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            wchar_t* text = nullptr;
            ::ConvertSidToStringSidW(const_cast<DWORD*>(&ace->SidStart), &text);
            char line[160];
            std::snprintf(line, sizeof line, " %u:%s:%#lx:%#x", header->AceType,
                          text != nullptr ? platform::win32::to_utf8(text).c_str() : "?",
                          static_cast<unsigned long>(ace->Mask), header->AceFlags);
            ::LocalFree(text);
            result.all += line;
        }
        if (::GetAce(dacl, i, reinterpret_cast<void**>(&header)) && header->AceType == ACCESS_ALLOWED_ACE_TYPE &&
            ::EqualSid(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart, users)) {
            result.users.push_back({reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->Mask, header->AceFlags});
        }
    }
    return result;
}

ReadDacl dacl_of(const std::filesystem::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return {};
    }
    ReadDacl result = entries_of(dacl);
    ::LocalFree(descriptor);
    return result;
}

// Whether the system keeps an access list set on a folder as it was set.
// Upstream Wine does not: it turns the list into the Unix mode bits and
// makes a list up from those when asked.
bool keeps_folder_access_lists(const std::filesystem::path& scratch) {
    std::filesystem::create_directory(scratch);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;0x1301bf;;;BU)(A;OICI;FA;;;SY)",
                                                                SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    ::SetNamedSecurityInfoW(const_cast<LPWSTR>(scratch.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
    return !dacl_of(scratch).users.empty();
}

constexpr DWORD MODIFY = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;

bool grants_modify(const UsersEntry& entry) {
    return (entry.mask & MODIFY) == MODIFY;
}

bool inheritable_modify_in(const ReadDacl& dacl) {
    bool found = false;
    for (const UsersEntry& entry : dacl.users) {
        found |= grants_modify(entry) && (entry.flags & OBJECT_INHERIT_ACE) && (entry.flags & CONTAINER_INHERIT_ACE) &&
                 !(entry.flags & INHERIT_ONLY_ACE) && !(entry.flags & INHERITED_ACE);
    }
    return found;
}

// The list the folder gets: what it had, and Users: Modify for the folder and
// everything below it.
TEST(DataFoldersWindows, the_shared_folders_list_adds_users_modify_inherited_to_what_was_there) {
    const auto from_nothing = platform::win32::with_users_modify(nullptr);
    ASSERT_TRUE(from_nothing);
    const ReadDacl alone = entries_of(from_nothing.get());
    EXPECT_EQ(alone.entries, 1u) << alone.all;
    EXPECT_TRUE(inheritable_modify_in(alone)) << alone.all;
    ASSERT_EQ(alone.users.size(), 1u);
    EXPECT_EQ(alone.users[0].mask, MODIFY) << alone.all;

    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIID;0x1200a9;;;BU)", SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL programdata_like = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &programdata_like, &defaulted);
    const auto updated = platform::win32::with_users_modify(programdata_like);
    ::LocalFree(descriptor);
    ASSERT_TRUE(updated);
    const ReadDacl merged = entries_of(updated.get());
    EXPECT_TRUE(inheritable_modify_in(merged)) << merged.all;
    EXPECT_NE(merged.all.find(":S-1-5-18:0x1f01ff:0x3"), std::string::npos) << merged.all;
    EXPECT_NE(merged.all.find(":S-1-5-32-544:0x1f01ff:0x3"), std::string::npos) << merged.all;
}

// The machine-wide folder is shared by every account of the PC: the one
// Brenvik makes itself lets them all save and log, whoever made it first.
TEST(DataFoldersWindows, a_machine_folder_brenvik_makes_gives_users_modify_for_all_it_will_hold) {
    TempDir base;
    if (!keeps_folder_access_lists(base.path() / L"probe")) {
        GTEST_SKIP() << "this system keeps no access list on a folder as set (upstream Wine maps it to Unix mode "
                        "bits): the folder's own list cannot be read back";
    }
    const std::filesystem::path folder = base.path() / L"ProgramData" / L"Brenvik";
    platform::create_machine_data_folder(folder);
    ASSERT_TRUE(std::filesystem::is_directory(folder));

    const ReadDacl own = dacl_of(folder);
    ASSERT_TRUE(own.read) << "the folder's DACL could not be read";
    EXPECT_TRUE(inheritable_modify_in(own)) << own.all;
    // The parent it had to make is not the shared folder and gets nothing.
    for (const UsersEntry& entry : dacl_of(folder.parent_path()).users) {
        EXPECT_FALSE(grants_modify(entry) && !(entry.flags & INHERITED_ACE));
    }

    // What Brenvik later writes there (config.json, the logs) inherits it.
    write_file(folder / L"config.json", "{}");
    bool inherited_modify = false;
    for (const UsersEntry& entry : dacl_of(folder / L"config.json").users) {
        inherited_modify |= grants_modify(entry) && (entry.flags & INHERITED_ACE);
    }
    EXPECT_TRUE(inherited_modify);

    // A second call over the folder that is now there changes nothing.
    platform::create_machine_data_folder(folder);
    EXPECT_EQ(dacl_of(folder).entries, own.entries);
}

TEST(DataFoldersWindows, a_machine_folder_that_is_already_there_keeps_its_rights) {
    TempDir base;
    const std::filesystem::path folder = base.path() / L"Brenvik";
    std::filesystem::create_directory(folder);
    const ReadDacl before = dacl_of(folder);
    ASSERT_TRUE(before.read);
    platform::create_machine_data_folder(folder);
    const ReadDacl after = dacl_of(folder);
    EXPECT_EQ(after.entries, before.entries);
    EXPECT_EQ(after.users.size(), before.users.size());
}

}  // namespace
}  // namespace brenvik::testing
