// The real window on a real X server of the size of the most common laptop
// screen among Brenvik's users (1366 by 768, about 728 pixels of it above the
// task bar): everything, footer included, stays on screen and reachable in
// every status, and no status makes the window grow. The test starts its own
// Xvfb; without one it skips.
#include "tests/window/window_fixture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace brenvik::testing {
namespace {

using window::MainWindow;

constexpr QSize kScreen(1366, 768);
constexpr int kTaskBar = 40;
constexpr int kTitleBar = 30;

// One Xvfb for the process, and the application on it.
class XvfbScreen : public ::testing::Environment {
public:
    static std::string& skip_reason() {
        static std::string reason;
        return reason;
    }

    void SetUp() override {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            skip_reason() = "no pipe for Xvfb";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string size = std::to_string(kScreen.width()) + "x" + std::to_string(kScreen.height()) + "x24";
        const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", size.c_str(), "-nolisten", "tcp", nullptr};
        const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            pid_ = -1;
            skip_reason() = "Xvfb is not installed (tools/install-deps installs the xvfb package)";
            return;
        }
        const std::string display = read_display(fds[0]);
        ::close(fds[0]);
        if (display.empty()) {
            skip_reason() = "Xvfb did not report a display within 10 s";
            return;
        }
        ::setenv("DISPLAY", (":" + display).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        test_app();
    }

    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    static std::string read_display(int fd) {
        std::string text;
        pollfd p{fd, POLLIN, 0};
        while (text.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            char buffer[32];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        const auto end = text.find('\n');
        return end == std::string::npos ? std::string() : text.substr(0, end);
    }

    pid_t pid_ = -1;
};

const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbScreen);

struct Status {
    const char* name;
    std::string message;  // empty: the window as built
};

std::vector<Status> all_statuses() {
    QImage code(210, 210, QImage::Format_RGB32);
    code.fill(Qt::white);
    for (int i = 0; i < 210; i += 30) {
        for (int j = (i / 30) % 2 * 30; j < 210; j += 60) {
            for (int y = i; y < i + 30; ++y) {
                for (int x = j; x < std::min(j + 30, 210); ++x) {
                    code.setPixel(x, y, qRgb(0, 0, 0));
                }
            }
        }
    }
    return {{"initial", ""},        {"connecting", "connecting"},     {"failed", "failed"},    {"scan", "scan"},
            {"working", "working"}, {"qr", "qr:" + png_base64(code)}, {"broken qr", "qr:bm90"}};
}

const char* const kControls[] = {
    "logo_lbl",       "theme_btn",         "status_lbl", "qr_lbl",         "progress",       "dir_listbox",
    "add_folder_btn", "remove_folder_btn", "api_entry",  "toggle_api_btn", "sess_entry",     "save_btn",
    "logout_btn",     "restart_btn",       "log_text",   "footer_mobile",  "footer_website", "footer_email"};

class ScreenTest : public WindowTest {
protected:
    void SetUp() override {
        if (!XvfbScreen::skip_reason().empty()) {
            GTEST_SKIP() << XvfbScreen::skip_reason();
        }
        WindowTest::SetUp();
    }

    void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
    }

    MainWindow& shown_window() {
        MainWindow& w = make_window();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        settle();
        return w;
    }

    // Every control is shown whole: inside each of its ancestors, at least
    // its minimum height, and inside `room` on the screen.
    void expect_reachable(MainWindow& w, const QRect& room) {
        for (const char* name : kControls) {
            SCOPED_TRACE(name);
            QWidget* control = child<QWidget>(name);
            ASSERT_NE(control, nullptr);
            EXPECT_TRUE(control->isVisible());
            const QRect global(control->mapToGlobal(QPoint(0, 0)), control->size());
            for (QWidget* outer = control->parentWidget(); outer; outer = outer->parentWidget()) {
                const QRect around(outer->mapToGlobal(QPoint(0, 0)), outer->size());
                EXPECT_TRUE(around.contains(global)) << "cut off by " << outer->objectName().toStdString();
            }
            EXPECT_TRUE(room.contains(global)) << "off the screen's free area";
            if (std::string(name) != "qr_lbl" && std::string(name) != "log_text") {
                // The least height a layout gives it (the progress bar is held at 6).
                const int least = std::min(control->minimumSizeHint().height(), control->maximumHeight());
                EXPECT_GE(control->height(), least);
            }
        }
        auto* line = child<QLabel>("status_lbl");
        EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "status line cut";
        const QFontMetrics log_font(child<QWidget>("log_text")->font());
        EXPECT_GE(child<QWidget>("log_text")->height(), 2 * log_font.lineSpacing());
        if (!window_->qr_image()) {
            return;
        }
        auto* qr = child<QLabel>("qr_lbl");
        EXPECT_EQ(qr->pixmap().size(), QSize(350, 350));
        EXPECT_GE(qr->width(), 350);
        EXPECT_GE(qr->height(), 350);
        (void)w;
    }

    void expect_every_status_fits(MainWindow& w, const QRect& room) {
        const QSize size = w.size();
        for (const Status& status : all_statuses()) {
            SCOPED_TRACE(status.name);
            if (!status.message.empty()) {
                w.update_ui(status.message);
            }
            settle();
            EXPECT_EQ(w.size(), size) << "the window changed its size";
            EXPECT_TRUE(room.contains(w.frameGeometry()));
            expect_reachable(w, room);
        }
    }
};

TEST_F(ScreenTest, window_as_built_fits_the_screen_in_every_status) {
    MainWindow& w = shown_window();
    const QRect free_area = w.screen()->availableGeometry();
    ASSERT_EQ(w.screen()->geometry().size(), kScreen);
    EXPECT_TRUE(free_area.contains(w.frameGeometry()));
    // The written 1050 wide; the height the screen allows.
    EXPECT_EQ(w.width(), 1050);
    EXPECT_LE(w.frameGeometry().height(), free_area.height());
    expect_every_status_fits(w, free_area);
}

TEST_F(ScreenTest, above_a_task_bar_every_status_keeps_every_control_reachable) {
    const QRect above_task_bar(QPoint(0, 0), QSize(kScreen.width(), kScreen.height() - kTaskBar));
    struct Case {
        const char* name;
        bool smallest;
    };
    for (const Case& c : {Case{"whole free area", false}, Case{"smallest window", true}}) {
        SCOPED_TRACE(c.name);
        MainWindow& w = shown_window();
        EXPECT_LE(w.minimumHeight(), 700);
        EXPECT_LE(w.minimumWidth(), kScreen.width());
        // No window manager here: the window's own area sits below where a
        // title bar would be.
        const QSize client = c.smallest ? w.minimumSize() : QSize(kScreen.width(), above_task_bar.height() - kTitleBar);
        w.move(0, kTitleBar);
        w.resize(client);
        settle();
        ASSERT_EQ(w.size(), client);
        expect_every_status_fits(w, above_task_bar);
        window_.reset();
    }
}

}  // namespace
}  // namespace brenvik::testing
