// The start at log-in on Windows: the value "Brenvik" in a Run key, here a
// scratch key under HKCU standing for the user's and the machine's Run keys.
// The values that count as this program, the installer's entry for all
// users, and a key that cannot be made.
#include "platform/autostart.h"

#include "tests/support/autostart_place.h"
#include "tests/support/windows_scratch_registry.h"
#include "tests/support/windows_self_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace brenvik::testing {
namespace {

namespace autostart = platform::autostart;

const wchar_t* const real_run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class AutostartWindows : public ::testing::Test {
protected:
    void SetUp() override {
        real_before_ = ScratchRegistryKey::read(real_run_key);
        autostart::override_location(std::filesystem::path(key_.run()));
    }
    void TearDown() override {
        autostart::override_location(std::nullopt);
        // No case reaches the user's own Run key.
        EXPECT_EQ(ScratchRegistryKey::read(real_run_key), real_before_);
    }

    static std::wstring quoted_self() { return L"\"" + self_path() + L"\""; }

    ScratchRegistryKey key_;
    std::optional<std::wstring> real_before_;
};

TEST_F(AutostartWindows, only_a_value_that_starts_this_program_counts_as_on) {
    std::wstring upper = self_path();
    std::transform(upper.begin(), upper.end(), upper.begin(), [](wchar_t c) { return std::towupper(c); });
    std::wstring slashes = self_path();
    std::replace(slashes.begin(), slashes.end(), L'\\', L'/');
    const std::wstring folder = self_path().substr(0, self_path().rfind(L'\\'));
    struct Case {
        std::wstring value;
        bool on;
    };
    const std::vector<Case> cases = {
        {quoted_self(), true},
        {quoted_self() + L" --minimized", true},
        {self_path(), true},
        {L"  \"" + upper + L"\"", true},
        {L"\"" + slashes + L"\"", true},
        {L"\"C:\\Other\\brenvik.exe\"", false},
        {L"\"" + folder + L"\\other\\brenvik.exe\"", false},
        {L"\"" + folder + L"\"", false},
        {self_path() + L".old", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        ScratchRegistryKey::write(key_.run(), c.value);
        EXPECT_EQ(autostart::is_enabled(), c.on) << platform::win32::to_utf8(c.value);
    }
    ScratchRegistryKey::write_number(key_.run(), 1);
    EXPECT_FALSE(autostart::is_enabled()) << "a number value";
}

TEST_F(AutostartWindows, the_machines_entry_counts_as_on_and_is_never_doubled) {
    // The installer's option: this program in the machine's Run key.
    ScratchRegistryKey::write(key_.machine_run(), quoted_self());
    EXPECT_TRUE(autostart::is_enabled());
    autostart::set_enabled(true);
    EXPECT_EQ(ScratchRegistryKey::read(key_.run()), std::nullopt);

    // A user's value left from before the installer's goes when turned on.
    ScratchRegistryKey::write(key_.run(), quoted_self());
    autostart::set_enabled(true);
    EXPECT_EQ(ScratchRegistryKey::read(key_.run()), std::nullopt);
    EXPECT_EQ(ScratchRegistryKey::read(key_.machine_run()), quoted_self());

    // Off removes both (with the rights for the machine's key).
    ScratchRegistryKey::write(key_.run(), quoted_self());
    autostart::set_enabled(false);
    EXPECT_FALSE(autostart::is_enabled());
    EXPECT_EQ(ScratchRegistryKey::read(key_.run()), std::nullopt);
    EXPECT_EQ(ScratchRegistryKey::read(key_.machine_run()), std::nullopt);

    // The machine's entry for another copy is not ours: on writes the user's
    // value and off leaves the other copy's entry alone.
    ScratchRegistryKey::write(key_.machine_run(), L"\"C:\\Other\\brenvik.exe\"");
    EXPECT_FALSE(autostart::is_enabled());
    autostart::set_enabled(true);
    EXPECT_EQ(ScratchRegistryKey::read(key_.run()), quoted_self());
    autostart::set_enabled(false);
    EXPECT_EQ(ScratchRegistryKey::read(key_.machine_run()), L"\"C:\\Other\\brenvik.exe\"");
}

TEST_F(AutostartWindows, a_key_that_cannot_be_made_fails_with_the_systems_error) {
    // A stable key cannot be made under a volatile one.
    HKEY volatile_key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (key_.root() + L"\\volatile").c_str(), 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &volatile_key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(volatile_key);
    const std::wstring inside = key_.root() + L"\\volatile\\Run";
    autostart::override_location(std::filesystem::path(inside));
    EXPECT_FALSE(autostart::is_enabled());
    try {
        autostart::set_enabled(true);
        FAIL() << "wrote under a volatile key";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ERROR_CHILD_MUST_BE_VOLATILE);
        const std::string what = e.what();
        const std::string prefix = "Could not open the registry key HKCU\\" + platform::win32::to_utf8(inside) + ": ";
        ASSERT_EQ(what.rfind(prefix, 0), 0u) << what;
        // The system's own text follows.
        EXPECT_EQ(what.substr(prefix.size()), platform::win32::system_text(ERROR_CHILD_MUST_BE_VOLATILE));
    }
    EXPECT_FALSE(autostart::is_enabled());
    // Off has nothing to remove there and succeeds.
    EXPECT_NO_THROW(autostart::set_enabled(false));
}

}  // namespace
}  // namespace brenvik::testing
