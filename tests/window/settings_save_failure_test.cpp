// A failed Save in the settings panel, with the platform's own real write
// failures (save_failure_cases.h).
#include "tests/window/window_fixture.h"

#include "app/dispatch/folder_watcher.h"
#include "tests/support/log_levels.h"
#include "tests/support/notice_capture.h"
#include "tests/window/save_failure_cases.h"

#include <QLineEdit>
#include <QPushButton>

#include <filesystem>

namespace brenvik::testing {

void PrintTo(const SaveFailureCase& c, std::ostream* os) {
    *os << c.name;
}

namespace {

using window::BoxKind;
using window::MainWindow;

class SaveFailure : public WindowTest, public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(SaveFailure, is_logged_and_shown_instead_of_the_success_box) {
    set_config({"whatsapp", "session"}, "old-session");
    RunningWatcher watcher;
    MainWindow& w = make_window();
    const std::string before = read_file(data_.config_path());
    child<QLineEdit>("sess_entry")->setText("new-session");
    boxes();

    LogLevels levels;  // a log file of its own, opened before the limit
    NoticeCapture notices;
    {
        const auto undo = GetParam().arrange(data_);
        child<QPushButton>("save_btn")->click();
    }

    const std::string failure = data_.config_path().string() + ": " + GetParam().error;
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].kind, BoxKind::Error);
    EXPECT_EQ(raised[0].title, "Save Error");
    EXPECT_EQ(raised[0].text, "Failed to save configuration: " + failure);
    EXPECT_TRUE(live_log_has("Save failed: " + failure));
    EXPECT_EQ(levels.level_of("Save failed: "), "ERROR");
    // The store's own notices stay as they are.
    EXPECT_GT(notices.count("Error saving configuration to " + data_.config_path().string() + ": " + GetParam().error),
              0u);

    // Nothing changed on disk, so the running watcher keeps going with it.
    if (std::filesystem::is_regular_file(data_.config_path())) {
        EXPECT_EQ(read_file(data_.config_path()), before);
    }
    EXPECT_TRUE(watcher_active());
    (void)w;
}

INSTANTIATE_TEST_SUITE_P(Writes, SaveFailure, ::testing::ValuesIn(save_failure_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenvik::testing
