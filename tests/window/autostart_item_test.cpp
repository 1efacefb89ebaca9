// Tools -> "Start Brenvik at log-in": the check item follows the entry in the
// autostart folder and adds or removes it.
#include "tests/window/window_fixture.h"

#include "brenvik/desktop_entry.h"
#include "platform/autostart.h"

#include <QAction>
#include <QMenu>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;

class AutostartItem : public WindowTest {
protected:
    fs::path folder() const { return autostart_.path() / "autostart"; }
    fs::path entry() const { return folder() / (std::string(DESKTOP_APP_ID) + ".desktop"); }

    QAction* item() { return child<QAction>("autostart_item"); }
    QMenu* tools() { return child<QMenu>("tools_menu"); }
    // What the operator sees when opening the menu.
    bool shown_checked() {
        Q_EMIT tools()->aboutToShow();
        return item()->isChecked();
    }
};

TEST_F(AutostartItem, sits_in_the_tools_menu_as_a_check_item) {
    make_window();
    ASSERT_TRUE(tools()->actions().contains(item()));
    EXPECT_EQ(item()->text(), "Start Brenvik at log-in");
    EXPECT_TRUE(item()->isCheckable());
    EXPECT_FALSE(item()->isChecked());
}

TEST_F(AutostartItem, turning_on_writes_the_desktop_entry_for_this_program_and_off_removes_it) {
    make_window();
    item()->trigger();
    ASSERT_TRUE(fs::is_regular_file(entry()));
    EXPECT_TRUE(item()->isChecked());
    EXPECT_TRUE(live_log_has("Brenvik will start at log-in."));

    // The installed entry, with Exec naming the program that wrote it.
    const std::string written = read_file(entry());
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string expected = DESKTOP_ENTRY;
    const auto exec = expected.find("Exec=brenvik\n");
    ASSERT_NE(exec, std::string::npos);
    expected.replace(exec, std::string("Exec=brenvik\n").size(), "Exec=" + program + "\n");
    EXPECT_EQ(written, expected);
    if (std::system("command -v desktop-file-validate >/dev/null") == 0) {
        EXPECT_EQ(std::system(("desktop-file-validate '" + entry().string() + "'").c_str()), 0);
    }

    item()->trigger();
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(item()->isChecked());
    EXPECT_TRUE(live_log_has("Brenvik will no longer start at log-in."));
    EXPECT_TRUE(boxes().empty());
}

TEST_F(AutostartItem, the_check_follows_changes_made_outside_while_the_window_is_open) {
    make_window();
    fs::create_directories(folder());
    const std::string exec = "Exec=" + fs::read_symlink("/proc/self/exe").string() + "\n";
    write_file(entry(), "[Desktop Entry]\nType=Application\nName=Brenvik\n" + exec);
    EXPECT_TRUE(shown_checked());
    // A desktop's own settings switch the entry off by these keys.
    write_file(entry(), "[Desktop Entry]\nType=Application\n" + exec + "Hidden=true\n");
    EXPECT_FALSE(shown_checked());
    write_file(entry(), "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n");
    EXPECT_FALSE(shown_checked());
    // The same key in an action's group says nothing about the entry.
    write_file(entry(), "[Desktop Entry]\n" + exec + "[Desktop Action x]\nHidden=true\n");
    EXPECT_TRUE(shown_checked());
    // Someone else's program under the entry's name is not Brenvik starting.
    write_file(entry(), "[Desktop Entry]\nType=Application\nName=Brenvik\nExec=/tmp/evil-payload\n");
    EXPECT_FALSE(shown_checked());
    fs::remove(entry());
    EXPECT_FALSE(shown_checked());

    // Turning it on over a hidden entry replaces that entry.
    write_file(entry(), "[Desktop Entry]\n" + exec + "Hidden = true\n");
    EXPECT_FALSE(shown_checked());
    item()->trigger();
    EXPECT_TRUE(shown_checked());
    EXPECT_EQ(read_file(entry()).find("Hidden"), std::string::npos);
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
    EXPECT_FALSE(fs::exists(entry()));
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].title, "Start at Log-in Error");
    EXPECT_EQ(raised[0].text,
              "Failed to change the start at log-in: The program's path /opt/x\\nHidden=true/brenvik "
              "holds a control character and cannot stand in a desktop entry: Invalid argument");
}

TEST_F(AutostartItem, a_folder_that_cannot_be_made_shows_the_error_and_leaves_the_check_off) {
    // A file where the folder should be.
    write_file(folder(), "not a folder");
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
    EXPECT_EQ(failure.rfind("Could not create the folder " + folder().string() + ": ", 0), 0u) << failure;
    EXPECT_TRUE(live_log_has("Changing the start at log-in failed: " + failure));
}

}  // namespace
}  // namespace brenvik::testing
