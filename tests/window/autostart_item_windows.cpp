// Tools -> "Start Brenvik at log-in" on Windows: the check item follows the
// value "Brenvik" in the Run keys (the fixture's scratch key), and a key
// that cannot be made.
#include "tests/window/autostart_item_fixture.h"

#include "platform/autostart.h"
#include "tests/support/windows_self_process.h"

#include <string>

namespace brenvik::testing {
namespace {

class AutostartItemWindows : public AutostartItem {
protected:
    std::optional<std::wstring> value() { return ScratchRegistryKey::read(autostart_key_.run()); }
    static std::wstring quoted_self() { return L"\"" + self_path() + L"\""; }
};

TEST_F(AutostartItemWindows, the_check_follows_the_run_keys_while_the_window_is_open) {
    make_window();
    ScratchRegistryKey::write(autostart_key_.run(), quoted_self());
    EXPECT_TRUE(shown_checked());
    ScratchRegistryKey::write(autostart_key_.run(), L"\"C:\\Other\\brenvik.exe\"");
    EXPECT_FALSE(shown_checked());
    // The installer's entry for all users shows as on; turning it on then
    // writes no second entry.
    ScratchRegistryKey::write(autostart_key_.machine_run(), quoted_self());
    EXPECT_TRUE(shown_checked());
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, autostart_key_.machine_run().c_str(), L"Brenvik");
    EXPECT_FALSE(shown_checked());

    // On over another program's value replaces it.
    item()->trigger();
    EXPECT_TRUE(shown_checked());
    EXPECT_EQ(value(), quoted_self());
}

TEST_F(AutostartItemWindows, a_key_that_cannot_be_made_shows_the_error_and_leaves_the_check_off) {
    // A stable key cannot be made under a volatile one.
    HKEY volatile_key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (autostart_key_.root() + L"\\volatile").c_str(), 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &volatile_key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(volatile_key);
    const std::wstring inside = autostart_key_.root() + L"\\volatile\\Run";
    platform::autostart::override_location(std::filesystem::path(inside));
    make_window();
    item()->trigger();
    EXPECT_FALSE(item()->isChecked());
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].kind, window::BoxKind::Error);
    EXPECT_EQ(raised[0].title, "Start at Log-in Error");
    const std::string failure = "Could not open the registry key HKCU\\" + platform::win32::to_utf8(inside) + ": " +
                                platform::win32::system_text(ERROR_CHILD_MUST_BE_VOLATILE);
    EXPECT_EQ(raised[0].text, "Failed to change the start at log-in: " + failure);
    EXPECT_TRUE(live_log_has("Changing the start at log-in failed: " + failure));
}

}  // namespace
}  // namespace brenvik::testing
