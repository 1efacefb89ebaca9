// The real window on a real X server of the size of the most common laptop
// screen among Brenvik's users (1366 by 768, about 728 pixels of it above the
// task bar), without a window manager: everything, footer included, stays on
// screen and reachable in every status, and no status makes the window grow.
// The test starts its own Xvfb; without one it skips.
#include "tests/window/fit_checks.h"
#include "tests/window/window_fixture.h"
#include "tests/window/xvfb_display.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

namespace brenvik::testing {
namespace {

using window::MainWindow;

constexpr int kTaskBar = 40;
constexpr int kTitleBar = 30;

const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbDisplay);

class ScreenTest : public WindowTest {
protected:
    void SetUp() override {
        if (!XvfbDisplay::skip_reason().empty()) {
            GTEST_SKIP() << XvfbDisplay::skip_reason();
        }
        WindowTest::SetUp();
    }

    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
    }

    MainWindow& shown_window() {
        auto opts = options();
        opts.history_journal = journal_with_failures(data_.config_dir());
        MainWindow& w = make_window(opts);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.process_status_queue();
        settle();
        EXPECT_TRUE(child<QWidget>("history_lbl")->isVisible()) << "the line about failed messages";
        return w;
    }
};

TEST_F(ScreenTest, window_as_built_fits_the_screen_in_every_status) {
    MainWindow& w = shown_window();
    const QRect free_area = w.screen()->availableGeometry();
    ASSERT_EQ(w.screen()->geometry().size(), kLaptopScreen);
    EXPECT_TRUE(free_area.contains(w.frameGeometry()));
    // The written 1050 wide; the height the screen allows.
    EXPECT_EQ(w.width(), 1050);
    EXPECT_LE(w.frameGeometry().height(), free_area.height());
    expect_every_status_fits(w, free_area, settle);
}

TEST_F(ScreenTest, above_a_task_bar_every_status_keeps_every_control_reachable) {
    const QRect above_task_bar(QPoint(0, 0), QSize(kLaptopScreen.width(), kLaptopScreen.height() - kTaskBar));
    struct Case {
        const char* name;
        bool smallest;
    };
    for (const Case& c : {Case{"whole free area", false}, Case{"smallest window", true}}) {
        SCOPED_TRACE(c.name);
        MainWindow& w = shown_window();
        // Room for a title bar and borders as tall as Windows draws them
        // (39 pixels) above a 48-pixel task bar.
        EXPECT_LE(w.minimumHeight(), kLaptopScreen.height() - 48 - 39);
        EXPECT_LE(w.minimumWidth(), kLaptopScreen.width());
        // No window manager here: the window's own area sits below where a
        // title bar would be.
        const QSize client =
            c.smallest ? w.minimumSize() : QSize(kLaptopScreen.width(), above_task_bar.height() - kTitleBar);
        w.move(0, kTitleBar);
        w.resize(client);
        settle();
        ASSERT_EQ(w.size(), client);
        expect_every_status_fits(w, above_task_bar, settle);
        window_.reset();
    }
}

}  // namespace
}  // namespace brenvik::testing
