// The window as the program shows it, on a 1366 by 768 X server with a real
// window manager (openbox) that keeps a task bar's height free at the bottom:
// the frame, known only once the window manager has framed the mapped
// window, stays inside the free area in every status, also when the task bar
// appears after the window. The test starts its own Xvfb and openbox (both
// installed by tools/install-deps); without them it skips.
#include "tests/support/temp_dir.h"
#include "tests/window/fit_checks.h"
#include "tests/window/window_fixture.h"
#include "tests/window/xvfb_display.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <ostream>

namespace brenvik::testing {
namespace {

using window::MainWindow;

const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbDisplay);

struct TaskBar {
    const char* name;
    int height;
};

void PrintTo(const TaskBar& bar, std::ostream* os) {
    *os << bar.name;
}

class DesktopTest : public WindowTest, public ::testing::WithParamInterface<TaskBar> {
protected:
    void SetUp() override {
        if (!XvfbDisplay::skip_reason().empty()) {
            GTEST_SKIP() << XvfbDisplay::skip_reason();
        }
        WindowTest::SetUp();
    }

    void TearDown() override {
        WindowTest::TearDown();
        if (openbox_ > 0) {
            ::kill(openbox_, SIGTERM);
            ::waitpid(openbox_, nullptr, 0);
        }
    }

    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
    }

    static QRect free_area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // openbox's rc.xml, with `bottom` pixels kept free as a task bar would.
    void write_config(int bottom) {
        std::ofstream(config_.path() / "rc.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                    "<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                                                    "  <theme><name>Clearlooks</name></theme>\n"
                                                    "  <margins><top>0</top><bottom>"
                                                 << bottom
                                                 << "</bottom><left>0</left><right>0</right></margins>\n"
                                                    "  <desktops><number>1</number></desktops>\n"
                                                    "</openbox_config>\n";
    }

    // Waits until the screen's free area ends `bottom` pixels above its foot.
    ::testing::AssertionResult free_area_ends_above(int bottom) {
        const int height = kLaptopScreen.height() - bottom;
        if (QTest::qWaitFor([&] { return free_area().height() == height; }, 10000)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "free area " << free_area().height() << " high, not " << height;
    }

    // Starts openbox with a task bar of `bottom` pixels; false when it is not installed.
    bool start_window_manager(int bottom) {
        write_config(bottom);
        const std::string file = (config_.path() / "rc.xml").string();
        const char* argv[] = {"openbox", "--config-file", file.c_str(), nullptr};
        openbox_ = spawn_quiet(argv);
        return openbox_ > 0;
    }

    void reconfigure(int bottom) {
        write_config(bottom);
        const char* argv[] = {"openbox", "--reconfigure", nullptr};
        const pid_t pid = spawn_quiet(argv);
        ASSERT_GT(pid, 0);
        ::waitpid(pid, nullptr, 0);
    }

    // The window as the program shows it, once the window manager framed it.
    MainWindow& framed_window() {
        auto opts = options();
        opts.history_journal = journal_with_failures(data_.config_dir());
        MainWindow& w = make_window(opts);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.windowHandle()->frameMargins().isNull(); }, 10000))
            << "the window manager gave no frame";
        w.process_status_queue();
        settle();
        EXPECT_TRUE(child<QWidget>("history_lbl")->isVisible()) << "the line about failed messages";
        return w;
    }

    TempDir config_;
    pid_t openbox_ = -1;
};

TEST_P(DesktopTest, the_framed_window_stays_inside_the_free_area_in_every_status) {
    if (!start_window_manager(GetParam().height)) {
        GTEST_SKIP() << "openbox is not installed (tools/install-deps installs it)";
    }
    ASSERT_TRUE(free_area_ends_above(GetParam().height));
    MainWindow& w = framed_window();
    EXPECT_GT(w.frameGeometry().height() - w.height(), 10) << "a title bar";
    EXPECT_TRUE(free_area().contains(w.frameGeometry()));
    expect_every_status_fits(w, free_area(), settle);
}

TEST_P(DesktopTest, a_task_bar_that_appears_later_moves_the_window_inside) {
    // A thin bar first: its free area tells that openbox is up.
    constexpr int kThin = 8;
    if (!start_window_manager(kThin)) {
        GTEST_SKIP() << "openbox is not installed (tools/install-deps installs it)";
    }
    ASSERT_TRUE(free_area_ends_above(kThin));
    MainWindow& w = framed_window();
    // The window as tall as that free area allows, then the task bar.
    w.resize(w.width(), kLaptopScreen.height() - kThin - (w.frameGeometry().height() - w.height()));
    settle();
    reconfigure(GetParam().height);
    ASSERT_TRUE(free_area_ends_above(GetParam().height));
    EXPECT_TRUE(QTest::qWaitFor([&] { return free_area().contains(w.frameGeometry()); }, 5000))
        << "frame " << w.frameGeometry().y() << "+" << w.frameGeometry().height();
    expect_every_status_fits(w, free_area(), settle);
}

INSTANTIATE_TEST_SUITE_P(Laptop, DesktopTest, ::testing::Values(TaskBar{"task_bar_40", 40}, TaskBar{"task_bar_48", 48}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenvik::testing
