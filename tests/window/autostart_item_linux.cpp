// Tools -> "Start Brenvik at log-in" on Linux: the check follows the desktop
// entry in the autostart folder, and the failures' boxes.
#include "tests/window/autostart_item_fixture.h"

#include "brenvik/desktop_entry.h"
#include "platform/autostart.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;

fs::path folder_of(const TempDir& autostart) {
    return autostart.path() / "autostart";
}

fs::path entry_of(const TempDir& autostart) {
    return folder_of(autostart) / (std::string(DESKTOP_APP_ID) + ".desktop");
}

TEST_F(AutostartItem, the_check_follows_changes_made_outside_while_the_window_is_open) {
    make_window();
    fs::create_directories(folder_of(autostart_));
    const std::string exec = "Exec=" + fs::read_symlink("/proc/self/exe").string() + "\n";
    write_file(entry_of(autostart_), "[Desktop Entry]\nType=Application\nName=Brenvik\n" + exec);
    EXPECT_TRUE(shown_checked());
    // A desktop's own settings switch the entry off by these keys.
    write_file(entry_of(autostart_), "[Desktop Entry]\nType=Application\n" + exec + "Hidden=true\n");
    EXPECT_FALSE(shown_checked());
    write_file(entry_of(autostart_), "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n");
    EXPECT_FALSE(shown_checked());
    // The same key in an action's group says nothing about the entry.
    write_file(entry_of(autostart_), "[Desktop Entry]\n" + exec + "[Desktop Action x]\nHidden=true\n");
    EXPECT_TRUE(shown_checked());
    // Someone else's program under the entry's name is not Brenvik starting.
    write_file(entry_of(autostart_), "[Desktop Entry]\nType=Application\nName=Brenvik\nExec=/tmp/evil-payload\n");
    EXPECT_FALSE(shown_checked());
    fs::remove(entry_of(autostart_));
    EXPECT_FALSE(shown_checked());

    // Turning it on over a hidden entry replaces that entry.
    write_file(entry_of(autostart_), "[Desktop Entry]\n" + exec + "Hidden = true\n");
    EXPECT_FALSE(shown_checked());
    item()->trigger();
    EXPECT_TRUE(shown_checked());
    EXPECT_EQ(read_file(entry_of(autostart_)).find("Hidden"), std::string::npos);
}

// A program path that no desktop entry can hold (here a line break that
// would forge a key of its own) is refused: the box says why, nothing is
// written and the item stays off.
TEST_F(AutostartItem, a_program_path_an_entry_cannot_hold_shows_the_error_and_leaves_the_check_off) {
    make_window();
    platform::autostart::override_program(fs::path("/opt/x\nHidden=true/brenvik"));
    item()->trigger();
    platform::autostart::override_program(std::nullopt);
    EXPECT_FALSE(item()->isChecked());
    EXPECT_FALSE(fs::exists(entry_of(autostart_)));
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].title, "Start at Log-in Error");
    EXPECT_EQ(raised[0].text,
              "Failed to change the start at log-in: The program's path /opt/x\\nHidden=true/brenvik "
              "holds a control character and cannot stand in a desktop entry: Invalid argument");
}

TEST_F(AutostartItem, a_folder_that_cannot_be_made_shows_the_error_and_leaves_the_check_off) {
    // A file where the folder should be.
    write_file(folder_of(autostart_), "not a folder");
    make_window();
    item()->trigger();
    EXPECT_FALSE(item()->isChecked());
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].kind, window::BoxKind::Error);
    EXPECT_EQ(raised[0].title, "Start at Log-in Error");
    const std::string box_prefix = "Failed to change the start at log-in: ";
    ASSERT_EQ(raised[0].text.rfind(box_prefix, 0), 0u) << raised[0].text;
    const std::string failure = raised[0].text.substr(box_prefix.size());
    EXPECT_EQ(failure.rfind("Could not create the folder " + folder_of(autostart_).string() + ": ", 0), 0u) << failure;
    EXPECT_TRUE(live_log_has("Changing the start at log-in failed: " + failure));
}

}  // namespace
}  // namespace brenvik::testing
