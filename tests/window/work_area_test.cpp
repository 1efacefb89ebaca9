// The window keeps its frame inside the screen's free area (the screen less
// its task bars and panels): the placement rule over a table of rooms, and
// the real window in the free area of a laptop screen above a 40 and a 48
// pixel task bar, in every status. Run offscreen and on the windows platform
// plugin, whose frames are Windows' own.
#include "tests/window/fit_checks.h"
#include "tests/window/window_fixture.h"

#include <QTest>

#include <ostream>

namespace brenvik::testing {
namespace {

using window::MainWindow;
using window::placed_in_room;

TEST(PlacedInRoom, the_frame_ends_inside_the_room_and_moves_only_where_it_sticks_out) {
    const QMargins title_bar(8, 31, 8, 8);
    const QSize least(702, 594);
    struct Case {
        const char* name;
        QRect client;
        QMargins frame;
        QRect room;
        QRect placed;
    };
    const Case cases[] = {
        {"fits: unchanged", {100, 80, 1050, 600}, title_bar, {0, 0, 1366, 728}, {100, 80, 1050, 600}},
        {"too tall: as tall as the room leaves, moved up",
         {100, 80, 1050, 780},
         title_bar,
         {0, 0, 1366, 728},
         {100, 31, 1050, 728 - 39}},
        {"48 px task bar", {0, 0, 1050, 780}, title_bar, {0, 0, 1366, 720}, {8, 31, 1050, 720 - 39}},
        {"sticks out at the bottom right: moved in",
         {900, 300, 1050, 600},
         title_bar,
         {0, 0, 1366, 728},
         {1366 - 8 - 1050, 728 - 8 - 600, 1050, 600}},
        {"task bar on top and on the left", {0, 0, 1050, 600}, title_bar, {60, 40, 1306, 728}, {68, 71, 1050, 600}},
        {"no frame yet", {0, 50, 1050, 780}, {}, {0, 0, 1366, 728}, {0, 0, 1050, 728}},
        {"minimum taller than the room: title bar kept in it",
         {0, 100, 1050, 780},
         title_bar,
         {0, 0, 1024, 560},
         {8, 31, 1008, 594}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(placed_in_room(c.client, c.frame, least, c.room), c.placed);
    }
}

struct TaskBar {
    const char* name;
    int height;
};

void PrintTo(const TaskBar& bar, std::ostream* os) {
    *os << bar.name;
}

class WorkAreaTest : public WindowTest, public ::testing::WithParamInterface<TaskBar> {
protected:
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            QTest::qWait(20);
        }
    }

    // A window built for the free area `*free_area`, moved to `at` (frame)
    // before it is shown.
    MainWindow& window_in(const QRect* free_area, std::optional<QPoint> at = std::nullopt) {
        auto opts = options();
        opts.free_area = [free_area] { return *free_area; };
        opts.history_journal = journal_with_failures(data_.config_dir());
        window_ = std::make_unique<MainWindow>(std::move(opts));
        if (at) {
            window_->move(*at);
        }
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        window_->process_status_queue();
        settle();
        EXPECT_TRUE(child<QWidget>("history_lbl")->isVisible()) << "the line about failed messages";
        return *window_;
    }
};

TEST_P(WorkAreaTest, above_a_laptop_task_bar_the_frame_stays_inside_in_every_status) {
    const QRect free_area(0, 0, 1366, 768 - GetParam().height);
    MainWindow& w = window_in(&free_area);
    EXPECT_TRUE(free_area.contains(w.frameGeometry()));
    EXPECT_EQ(w.width(), 1050) << "the written width";
    expect_every_status_fits(w, free_area, settle);
}

TEST_P(WorkAreaTest, a_window_placed_beyond_the_free_area_is_moved_into_it) {
    // Task bars on the left and at the bottom; the window shown across the
    // bottom right corner.
    const QRect free_area(60, 0, 1366 - 60, 768 - GetParam().height);
    MainWindow& w = window_in(&free_area, QPoint(700, 400));
    EXPECT_TRUE(free_area.contains(w.frameGeometry()));
    EXPECT_EQ(w.frameGeometry().right(), free_area.right()) << "moved only as far as needed";
    EXPECT_EQ(w.frameGeometry().bottom(), free_area.bottom());
    expect_every_status_fits(w, free_area, settle);
}

TEST_P(WorkAreaTest, back_from_the_tray_the_window_keeps_to_a_free_area_that_shrank_meanwhile) {
    QRect free_area(0, 0, 1366, 1080);
    MainWindow& w = window_in(&free_area);
    w.hide();
    free_area = QRect(0, 0, 1366, 768 - GetParam().height);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    settle();
    EXPECT_TRUE(free_area.contains(w.frameGeometry()))
        << "frame " << w.frameGeometry().y() << "+" << w.frameGeometry().height();
    expect_every_status_fits(w, free_area, settle);
}

INSTANTIATE_TEST_SUITE_P(Laptop, WorkAreaTest,
                         ::testing::Values(TaskBar{"task_bar_40", 40}, TaskBar{"task_bar_48", 48}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenvik::testing
