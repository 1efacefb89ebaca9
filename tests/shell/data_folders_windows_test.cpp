// Where Windows keeps the data folders: the process environment as Win32 sees
// it (what a parent process or _wputenv set), empty values counting as unset.
#include "platform/data_folders.h"
#include "platform/windows/win32.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brenvik::testing {
namespace {

// Sets (or, with nothing, removes) a variable for the test's lifetime.
class ScopedVariable {
public:
    // Saves the present value before setting the new one. The call returns the length without the
    // NUL, 0 when the variable is missing, and the needed size when the buffer is too small; only
    // a length in between is kept as the previous value.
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
    // The C runtime keeps its own copy of the environment beside the Win32 one, so both are
    // written. Removal is spelled differently: a null pointer for Win32, an empty string for the
    // runtime.
    void set(const std::optional<std::wstring>& value) {
        ::SetEnvironmentVariableW(name_, value ? value->c_str() : nullptr);
        ::_wputenv_s(name_, value ? value->c_str() : L"");
    }
    // Only the pointer is kept and the destructor uses it again, so the name must outlive this
    // object; the tests pass literals.
    const wchar_t* name_;
    std::optional<std::wstring> previous_;
};

TEST(DataFoldersWindows, machine_folder_is_allusersprofile_and_an_empty_value_counts_as_unset) {
    {
        // The path mixes a French and a Devanagari name; a detour through a Western code page such
        // as 1252 would lose the second.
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
        // The app data path is built from the overridden profile, so it must follow USERPROFILE
        // rather than the real account's folder.
        EXPECT_EQ(platform::user_app_data_folder("Brenvik"),
                  std::filesystem::path(L"E:\\Users\\\u00e9l\u00e8ve\\AppData\\Local\\Brenvik"));
    }
    // Stays in force to the end of the test. The real profile folder differs by machine, so only
    // its form is checked: absolute and not empty.
    ScopedVariable v(L"USERPROFILE", L"");
    const auto home = platform::home_folder();
    EXPECT_TRUE(home.is_absolute()) << platform::win32::path_text(home);
    EXPECT_NE(home, std::filesystem::path(L"")) << "the known profile folder stands in for an empty USERPROFILE";
}

}  // namespace
}  // namespace brenvik::testing
