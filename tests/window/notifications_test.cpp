// The tray icon's state badge, drawn at every tray size, and the window's
// notifications while it is out of view, through the recording tray host.
#include "app/base/notices.h"
#include "app/window/tray.h"
#include "brenvik/logo_data_url.h"
#include "tests/window/window_fixture.h"

#include <QTest>

#include <cstdlib>

namespace brenvik::testing {
namespace {

using namespace std::chrono_literals;
using brenvik::Answer;
using notices::NoticeKind;
using window::MainWindow;
using window::MessageBoxes;
using window::TrayBadge;

// Adds up the red, green and blue differences, so the result runs from 0 to 765 and alpha plays no
// part. White against (255, 200, 200) gives 0 + 55 + 55 = 110, which would still pass the bar's
// limit of 120.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

std::optional<QImage> shipped_mark() {
    const std::string url = LOGO_DATA_URL;
    // Only the text after the first comma of the data URL is base64. Without a comma, find() gives
    // npos, npos + 1 wraps to 0, and the whole string is decoded.
    return window::logo_mark(
        QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(url.substr(url.find(',') + 1)))));
}

class TrayBadgeTest : public WindowTest {};

TEST_F(TrayBadgeTest, each_badge_is_drawn_in_its_colour_in_the_corner_at_every_tray_size) {
    const TrayBadge badges[] = {TrayBadge::working, TrayBadge::attention, TrayBadge::failed_sends};
    // Every check runs twice: over the logo mark, and with no mark, where a drawn square takes its
    // place.
    for (const std::optional<QImage>& mark : {shipped_mark(), std::optional<QImage>()}) {
        ASSERT_TRUE(!mark || !mark->isNull());
        for (const int side : window::TRAY_ICON_SIZES) {
            const QImage plain = window::badged_tray_picture(mark, TrayBadge::none, side);
            ASSERT_EQ(plain.size(), QSize(side, side));
            const QRect box = window::badge_rect(side);
            EXPECT_TRUE(QRect(0, 0, side, side).contains(box));
            // At most three fifths of the side, with one pixel for rounding: at side 16 that is 48
            // / 5 = 9, plus 1, so 10.
            EXPECT_LE(box.width(), side * 3 / 5 + 1) << side;
            for (const TrayBadge badge : badges) {
                SCOPED_TRACE(::testing::Message() << "side " << side << ", badge " << static_cast<int>(badge)
                                                  << (mark ? ", logo mark" : ", drawn square"));
                const QImage picture = window::badged_tray_picture(mark, badge, side);
                ASSERT_EQ(picture.size(), QSize(side, side));
                // The mark stays as it was outside the badge's corner.
                for (int y = 0; y < side; ++y) {
                    for (int x = 0; x < side; ++x) {
                        if (!box.contains(x, y)) {
                            ASSERT_EQ(picture.pixel(x, y), plain.pixel(x, y)) << x << "," << y;
                        }
                    }
                }
                // The badge's colour fills its lower middle (a dot's and a
                // triangle's alike), above the failed sign's bar.
                const QColor expected = *window::badge_color(badge);
                // The points scale with the badge. In a box 10 high, the probe lies 7 rows below
                // the top and the upper point 3 rows below it. For the attention badge the upper
                // point moves down another 10 / 4 = 2 rows, to 5, because a triangle is too narrow
                // near its tip.
                const QPoint probe(box.center().x(), box.top() + box.height() * 3 / 4);
                const QPoint upper(box.center().x(), box.top() + box.height() * 3 / 10 +
                                                         (badge == TrayBadge::attention ? box.height() / 4 : 0));
                EXPECT_LT(distance(picture.pixelColor(probe), expected), 60)
                    << picture.pixelColor(probe).name().toStdString();
                EXPECT_LT(distance(picture.pixelColor(upper), expected), 90)
                    << picture.pixelColor(upper).name().toStdString();
                // Told apart by more than the colour: the failed sign's bar is white.
                const QColor middle = picture.pixelColor(box.center().x(), box.top() + box.height() / 2);
                // The middle row separates the failed sign, white there, from the working dot,
                // which keeps its colour. The attention badge is not judged at this point.
                if (badge == TrayBadge::failed_sends) {
                    EXPECT_LT(distance(middle, Qt::white), 120) << middle.name().toStdString();
                } else if (badge == TrayBadge::working) {
                    EXPECT_LT(distance(middle, expected), 60) << middle.name().toStdString();
                }
            }
        }
    }
    // The icon holds one picture per tray size.
    const QIcon icon = window::badged_tray_icon(std::nullopt, TrayBadge::failed_sends);
    // QIcon scales a picture down but not up, so an icon lacking the largest size would return a
    // smaller pixmap here.
    for (const int side : window::TRAY_ICON_SIZES) {
        EXPECT_EQ(icon.pixmap(QSize(side, side)).size(), QSize(side, side));
    }
}

class NotificationsTest : public WindowTest {
protected:
    // The 50 ms burst ends well within the waits of these tests, while the 10 minutes per kind
    // outlast them all. A test therefore never sees a second message only because the limit ran
    // out.
    window::WindowOptions quick_options() {
        auto o = options();
        o.notification_timings.burst = 50ms;
        o.notification_timings.per_kind = 10min;
        return o;
    }
    // The window hidden in its tray icon.
    MainWindow& hidden_window() {
        MainWindow& w = make_window(quick_options());
        // Closing asks a question, so the answer has to be queued first. No sends the window to
        // the tray instead of quitting. The checks below are EXPECTs because a gtest ASSERT cannot
        // be used in a function that returns a value.
        MessageBoxes::set_next_answer(Answer::No);
        w.close();
        EXPECT_FALSE(w.isVisible());
        EXPECT_EQ(tray_.running, 1);
        return w;
    }
    RunningWatcher watcher_;
};

TEST_F(NotificationsTest, failed_sends_while_hidden_are_one_message_with_the_count_and_its_click_opens_history) {
    MainWindow& w = hidden_window();
    // Each post without a count stands for one failed send. Both fall into the same burst, so they
    // add up to the 2 in the title.
    notices::post(NoticeKind::sends_failed);
    notices::post(NoticeKind::sends_failed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tray_.messages.empty(); }, 3000));
    // Three times the burst, so that a second message, if one were made, would have arrived before
    // the count is checked.
    QTest::qWait(150);
    ASSERT_EQ(tray_.messages.size(), 1u);
    EXPECT_EQ(tray_.messages[0].title, "Brenvik: 2 messages were not sent");
    EXPECT_EQ(tray_.messages[0].text, "2 messages could not be sent. Click to open History.");
    EXPECT_TRUE(live_log_has("Notification shown: Brenvik: 2 messages were not sent"));

    // Calls the click handler the recording host kept for the newest icon. The history window may
    // not exist until then, hence the null check in the wait.
    tray_.created.back().message_clicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.history_window() && w.history_window()->isVisible(); }, 3000));
}

TEST_F(NotificationsTest, a_session_that_needs_a_scan_is_told_once_and_the_badge_follows_the_state) {
    MainWindow& w = hidden_window();
    EXPECT_EQ(w.tray_badge(), TrayBadge::none);
    w.update_ui(SessionState::working());
    EXPECT_EQ(w.tray_badge(), TrayBadge::working);
    // Only changes made after the icon was created are recorded here, so the first badge does not
    // count.
    ASSERT_EQ(tray_.icons.size(), 1u);
    w.update_ui(SessionState::pairing(QImage(8, 8, QImage::Format_RGB32)));
    // The same state again must change nothing: the icons go from 1 to 2 for both pairing updates
    // together, and one message is told.
    w.update_ui(SessionState::pairing(QImage(8, 8, QImage::Format_RGB32)));
    EXPECT_EQ(w.tray_badge(), TrayBadge::attention);
    EXPECT_EQ(tray_.icons.size(), 2u);
    // Checked without running the event loop, so a change of state has to be told at once rather
    // than after the burst.
    ASSERT_EQ(tray_.messages.size(), 1u);
    EXPECT_EQ(tray_.messages[0].title, "Brenvik: scan the QR code");
    // Its click brings the window back, like a click on the icon.
    tray_.created.back().message_clicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isVisible(); }, 3000));
    EXPECT_EQ(tray_.running, 0);

    // In view, a refused key is shown by the window itself.
    w.update_ui(SessionState::key_refused("401"));
    // Twice the burst. The one message still counted is the earlier request to scan.
    QTest::qWait(100);
    EXPECT_EQ(tray_.messages.size(), 1u);
}

TEST_F(NotificationsTest, the_icon_is_made_with_the_badge_in_force_and_a_click_restores_the_window) {
    MainWindow& w = make_window(quick_options());
    // Set before the icon exists, so the badge has to come with the icon when it is made, not from
    // a later change.
    w.update_ui(SessionState::key_refused("401"));
    EXPECT_EQ(w.tray_badge(), TrayBadge::attention);
    MessageBoxes::set_next_answer(Answer::No);
    w.close();
    ASSERT_EQ(tray_.created.size(), 1u);
    const QImage shown = tray_.created[0].icon.pixmap(QSize(32, 32)).toImage();
    const QImage expected = window::badged_tray_picture(std::nullopt, TrayBadge::attention, 32);
    // A picture that has been through a pixmap can come back in another pixel format, and images
    // of different formats do not compare equal. Both are brought to the same one first.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
    EXPECT_TRUE(tray_.messages.empty()) << "the refusal began while the window was in view";
    tray_.created[0].restore();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isVisible(); }, 3000));
    EXPECT_FALSE(w.tray_icon_shown());
}

TEST_F(NotificationsTest, switched_off_in_config_json_nothing_is_told) {
    // Set before the window is made, so that it holds from the window's start.
    set_config({"notifications", "enabled"}, false);
    hidden_window();
    notices::post(NoticeKind::sends_failed);
    notices::post(NoticeKind::missed_files_sent, 3);
    // Covers the other source of messages, a change of session state, besides the two posted
    // notices.
    window_->update_ui(SessionState::qr_missing());
    // Six bursts long, since a message that must not come can only be waited out.
    QTest::qWait(300);
    EXPECT_TRUE(tray_.messages.empty());
}

TEST_F(NotificationsTest, files_sent_without_asking_are_told_with_their_count_while_the_window_is_in_view) {
    MainWindow& w = make_window(quick_options());
    // One post carries the whole count here, unlike failed sends, which are posted one at a time.
    notices::post(NoticeKind::missed_files_sent, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tray_.messages.empty(); }, 3000));
    EXPECT_EQ(tray_.messages[0].title, "Brenvik: sending 3 files");
    EXPECT_TRUE(w.isVisible());
    // Failed sends in view are the window's to show.
    notices::post(NoticeKind::sends_failed);
    QTest::qWait(200);
    EXPECT_EQ(tray_.messages.size(), 1u);
}

TEST_F(NotificationsTest, minimised_the_window_keeps_a_tray_icon_for_its_notices_until_it_is_restored) {
    MainWindow& w = make_window(quick_options());
    w.showMinimized();
    // The change to minimised may reach the window only through the event loop, so the icon is
    // waited for. The notice is posted once the icon is there to carry it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.tray_icon_shown(); }, 3000));
    notices::post(NoticeKind::sends_failed);
    // The message has to arrive before the window is restored, because failed sends are not told
    // from the tray while it is in view.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tray_.messages.empty(); }, 3000));
    w.showNormal();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.tray_icon_shown(); }, 3000));
    EXPECT_EQ(tray_.running, 0);
}

TEST_F(NotificationsTest, a_second_start_brings_the_hidden_window_forward) {
    MainWindow& w = hidden_window();
    w.bring_forward();
    // No events are run in between: the window must be back by the time the call returns.
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    EXPECT_FALSE(w.tray_icon_shown());
    EXPECT_TRUE(live_log_has("Another start of Brenvik asked for this window: it is brought forward."));
}

}  // namespace
}  // namespace brenvik::testing
