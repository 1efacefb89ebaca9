// A failed Save in the settings panel. Linux only: the size limit below is
// RLIMIT_FSIZE, which Windows lacks, and the expected texts are the C
// library's (strerror) ones.
#include "tests/window/window_fixture.h"

#include "app/dispatch/folder_watcher.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/log_levels.h"
#include "tests/support/notice_capture.h"

#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <functional>
#include <memory>

namespace brenvik::testing {
namespace {

using window::BoxKind;
using window::MainWindow;

// Real write failures that root cannot pass by: a file size limit below the
// file's size (as a full disk), and a folder standing where config.json was.
struct SaveFailureCase {
    const char* name;
    const char* error;
    // Breaks the next writes of config.json; what it returns undoes that.
    std::function<std::shared_ptr<void>(const ScopedDataFolder&)> arrange;
};

const SaveFailureCase kSaveFailures[] = {
    {"file_too_large", "File too large",
     [](const ScopedDataFolder& data) -> std::shared_ptr<void> {
         const auto size = std::filesystem::file_size(data.config_path());
         return std::make_shared<FileSizeLimit>(size / 2);
     }},
    {"folder_in_place_of_the_file", "Is a directory",
     [](const ScopedDataFolder& data) -> std::shared_ptr<void> {
         std::filesystem::remove(data.config_path());
         std::filesystem::create_directories(data.config_path() / "inside");
         return nullptr;
     }},
};

void PrintTo(const SaveFailureCase& c, std::ostream* os) {
    *os << c.name;
}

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

INSTANTIATE_TEST_SUITE_P(Writes, SaveFailure, ::testing::ValuesIn(kSaveFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenvik::testing
