/*
 * Drives the main window's status panel and live log and reads the result back from the real
 * widgets. Session states reach the panel in two ways: directly through update_ui(), or through
 * the status queue, which is emptied once the event loop runs. Log lines likewise come from
 * append_log() or from the logger. Timers and queues need a running event loop, so those tests
 * wait with QTest::qWaitFor() for a condition. The QueueDrain tests at the end use the drain
 * without a window.
 */
#include "tests/window/window_fixture.h"

#include "app/base/log.h"
#include "app/window/queue_drain.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace brenvik::testing {
namespace {

using window::MainWindow;

// The leading blank separates the text from the spinner's phase character, which the tests put in
// front.
const QString kSpinnerText = " You are connected to WhatsApp and the file watcher is active.";

// Makes a square black and white pattern in place of a real QR code. Different cell counts give
// images that can be told apart after scaling.
QImage checker(int size, int cells) {
    QImage image(size, size, QImage::Format_RGB32);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Multiplying before dividing gives the cell's index in whole numbers. With size 40
            // and 4 cells, x = 10 gives 10 * 4 / 40 = 1 and y = 0 gives 0; the sum is odd, so the
            // pixel is dark. At x = 9 the index is still 0 and the pixel is white.
            const bool dark = ((x * cells / size) + (y * cells / size)) % 2;
            image.setPixel(x, y, dark ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
    }
    return image;
}

// Both helpers look the label up by its object name at each call, so they give what is on screen
// now, not what the window believes it shows.
class StatusPanelTest : public WindowTest {
protected:
    QString status() { return child<QLabel>("status_lbl")->text(); }
    QPixmap qr() { return child<QLabel>("qr_lbl")->pixmap(); }
};

// One row per state in which the panel waits. The name becomes part of the test's name, so it may
// hold letters, digits and underscores only.
struct WaitingCase {
    const char* name;
    SessionState message;
    const char* status_line;
    const char* log_line;
};

class WaitingMessages : public StatusPanelTest, public ::testing::WithParamInterface<WaitingCase> {};

TEST_P(WaitingMessages, show_their_line_run_the_bar_and_log) {
    MainWindow& w = make_window();
    // Puts a code on screen first, so that the later check for an empty QR label shows it was
    // removed and not merely absent from the start.
    w.update_ui(SessionState::pairing(checker(40, 4)));
    ASSERT_FALSE(qr().isNull());

    w.update_ui(GetParam().message);
    EXPECT_EQ(status(), QString::fromUtf8(GetParam().status_line));
    EXPECT_TRUE(qr().isNull());
    EXPECT_FALSE(w.qr_image().has_value());
    EXPECT_TRUE(w.progress_running());
    EXPECT_FALSE(w.spinner_running());
    EXPECT_TRUE(live_log_has(GetParam().log_line));

    // The same message again: the bar keeps running.
    w.update_ui(GetParam().message);
    EXPECT_TRUE(w.progress_running());
}

// The last argument names the tests by their row, so a failure reads .../failed or .../scan and
// not .../0.
INSTANTIATE_TEST_SUITE_P(
    Rows, WaitingMessages,
    ::testing::Values(WaitingCase{"failed", SessionState::failed(),
                                  "WhatsApp session failed. Attempting to log out and restart\u2026",
                                  "UI Status: Session failed, attempting restart."},
                      WaitingCase{"scan", SessionState::qr_missing(),
                                  "Failed to retrieve QR code. Retrying in 5 seconds...",
                                  "UI Status: QR retrieval failed."},
                      WaitingCase{"connecting", SessionState::connecting(), "Connecting to WhatsApp\u2026",
                                  "UI Status: Connecting (connecting)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StatusPanelTest, working_starts_the_spinner_at_once_and_turns_through_the_four_phases) {
    MainWindow& w = make_window();
    // Gets the progress bar running, so that there is something for the working state to stop.
    w.update_ui(SessionState::failed());
    ASSERT_TRUE(w.progress_running());

    w.update_ui(SessionState::working());
    // Checked without any wait: the first phase has to be there as soon as update_ui() returns,
    // not after the first timer step.
    EXPECT_EQ(status(), "|" + kSpinnerText);
    EXPECT_FALSE(w.progress_running());
    EXPECT_TRUE(qr().isNull());
    EXPECT_TRUE(w.spinner_running());

    // The long line may wrap rather than widen the window beyond its size.
    auto* line = child<QLabel>("status_lbl");
    // A label that could not wrap would need at least the width of its whole text, and the layout
    // would push the window wider.
    EXPECT_LT(line->minimumSizeHint().width(), QFontMetrics(line->font()).horizontalAdvance(line->text()));
    // Begins with the second phase, as the first is already showing. The fifth entry shows that
    // the turn starts over after "|". The two seconds are a limit for each step, not its expected
    // length.
    for (const char* phase : {"/", "-", "\\", "|", "/"}) {
        const QString expected = QString(phase) + kSpinnerText;
        EXPECT_TRUE(QTest::qWaitFor([&] { return status() == expected; }, 2000)) << phase;
    }
    // The working line is not logged (below the log's level).
    for (const auto& line : live_log()) {
        EXPECT_EQ(line.find("Connected and watching"), std::string::npos);
    }
}

TEST_F(StatusPanelTest, second_working_keeps_the_spinner_in_its_phase) {
    MainWindow& w = make_window();
    w.update_ui(SessionState::working());
    // Waits for the third phase, so that a spinner started afresh would be seen to jump back to
    // "|".
    ASSERT_TRUE(QTest::qWaitFor([&] { return status().startsWith('-'); }, 2000));
    // Phase and text are read, and compared below, without a wait in between that would give the
    // spinner time to step.
    const int phase = w.working_spinner_state();
    const QString shown = status();
    w.update_ui(SessionState::working());
    EXPECT_EQ(w.working_spinner_state(), phase);
    EXPECT_EQ(status(), shown);
    EXPECT_TRUE(w.spinner_running());
}

TEST_F(StatusPanelTest, another_message_stops_the_spinner_and_a_restart_begins_at_the_bar) {
    MainWindow& w = make_window();
    w.update_ui(SessionState::working());
    // Lets the spinner leave its first phase, so that the 0 expected after the stop is a real
    // reset.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status().startsWith('/'); }, 2000));
    w.update_ui(SessionState::connecting());
    EXPECT_FALSE(w.spinner_running());
    EXPECT_EQ(w.working_spinner_state(), 0);
    // Time for a timer that was not stopped to write its next phase over the new text.
    QTest::qWait(150);
    EXPECT_EQ(status(), QString::fromUtf8("Connecting to WhatsApp\u2026"));
    w.update_ui(SessionState::working());
    EXPECT_EQ(status(), "|" + kSpinnerText);
}

class QrSizes : public StatusPanelTest, public ::testing::WithParamInterface<int> {};

// The sizes cover both directions of scaling: 21 and 264 are enlarged to 350, 1000 is reduced.
TEST_P(QrSizes, qr_of_any_size_is_shown_at_350_by_350) {
    MainWindow& w = make_window();
    // Starts the bar, so that the check below sees the QR code stop it.
    w.update_ui(SessionState::connecting());
    w.update_ui(SessionState::pairing(checker(GetParam(), 2)));
    EXPECT_EQ(status(), "Please scan the QR code to connect to WhatsApp.");
    ASSERT_FALSE(qr().isNull());
    EXPECT_EQ(qr().size(), QSize(350, 350));
    EXPECT_FALSE(w.progress_running());
    EXPECT_FALSE(w.spinner_running());
    EXPECT_TRUE(live_log_has("UI Status: Displaying QR code."));
}

INSTANTIATE_TEST_SUITE_P(Sizes, QrSizes, ::testing::Values(21, 264, 1000));

TEST_F(StatusPanelTest, second_qr_replaces_the_first) {
    MainWindow& w = make_window();
    w.update_ui(SessionState::pairing(checker(100, 2)));
    // Taken as an image before the second code arrives, as the label shows just the newest one.
    const QImage first = qr().toImage();
    w.update_ui(SessionState::pairing(checker(100, 10)));
    const QImage second = qr().toImage();
    EXPECT_NE(first, second);
    // The window also keeps the code it shows; its copy has to change together with the label's.
    EXPECT_EQ(w.qr_image()->toImage(), second);
    int displayed = 0;
    for (const auto& line : live_log()) {
        // The comparison adds 1 for a match and 0 otherwise.
        displayed += line == "UI Status: Displaying QR code.";
    }
    EXPECT_EQ(displayed, 2);
}

TEST_F(StatusPanelTest, qr_payload_that_is_no_image_shows_the_retry_text) {
    MainWindow& w = make_window();
    w.update_ui(SessionState::pairing(checker(50, 2)));
    // Removes the good code first, so the empty label below does not depend on the bad payload
    // clearing it.
    w.update_ui(SessionState::qr_missing());
    // A default QImage is null, the form in which a payload that could not be read as an image
    // gets here.
    w.update_ui(SessionState::pairing(QImage()));
    EXPECT_EQ(status(), "Failed to load QR image. Retrying...");
    EXPECT_TRUE(qr().isNull());
    EXPECT_FALSE(w.qr_image().has_value());
    EXPECT_FALSE(w.progress_running());
    int errors = 0, displayed = 0;
    for (const auto& line : live_log()) {
        // rfind() with position 0 looks at the start of the line only, so this is a prefix test;
        // the text after the colon is left open.
        errors += line.rfind("Error in QR display: ", 0) == 0;
        displayed += line == "UI Status: Displaying QR code.";
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(displayed, 1);  // the first, good code only
}

TEST_F(StatusPanelTest, status_drain_takes_everything_queued_in_order) {
    MainWindow& w = make_window();
    // Nothing is shown yet after these calls: the states wait until the event loop runs inside
    // qWaitFor().
    w.status_queue().put(SessionState::failed());
    w.status_queue().put(SessionState::qr_missing());
    w.status_queue().put(SessionState::connecting());
    // The condition is looked at between rounds of events, so the run that emptied the queue is
    // over when the wait ends, and the status can be read at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.status_queue().empty(); }, 2000));
    EXPECT_EQ(status(), QString::fromUtf8("Connecting to WhatsApp\u2026"));
    const int failed = live_log_index("UI Status: Session failed, attempting restart.");
    const int scan = live_log_index("UI Status: QR retrieval failed.");
    const int connecting = live_log_index("UI Status: Connecting (connecting).");
    // Without this, a negative index for a missing line could satisfy the comparison below it.
    EXPECT_GE(failed, 0);
    EXPECT_LT(failed, scan);
    EXPECT_LT(scan, connecting);
}

TEST_F(StatusPanelTest, ten_queued_log_lines_appear_together_in_order_scrolled_to_the_last) {
    make_window();
    auto* text = child<QPlainTextEdit>("log_text");
    // These go straight into the view, while the burst goes through the logger and arrives later.
    for (int i = 0; i < 40; ++i) {  // enough to need scrolling
        window_->append_log("filler " + std::to_string(i));
    }
    for (int i = 1; i <= 10; ++i) {
        log::info("burst line " + std::to_string(i));
    }
    // The run that shows the first line shows all ten.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->toPlainText().contains("burst line 1"); }, 3000));
    const QStringList lines = text->toPlainText().split('\n');
    const int first = static_cast<int>(lines.indexOf("burst line 1"));
    ASSERT_GE(first, 0);
    // The burst has to be complete and last: if 40 lines stood before it, first is 40 and the size
    // must be 50.
    ASSERT_EQ(lines.size(), first + 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(lines[first + i], QString("burst line %1").arg(i + 1));
    }
    EXPECT_EQ(lines.last(), "burst line 10");
    QScrollBar* bar = text->verticalScrollBar();
    // With nothing to scroll, value and maximum would both be 0 and the next check would pass
    // without any scrolling.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(StatusPanelTest, live_log_keeps_only_its_newest_lines) {
    auto opts = options();
    opts.live_log_lines = 10;
    make_window(opts);
    auto* text = child<QPlainTextEdit>("log_text");
    for (int i = 1; i <= 25; ++i) {
        window_->append_log("line " + std::to_string(i));
    }
    EXPECT_EQ(text->document()->blockCount(), 10);
    const QStringList lines = text->toPlainText().split('\n');
    EXPECT_EQ(lines.first(), "line 16");
    EXPECT_EQ(lines.last(), "line 25");
}

TEST_F(StatusPanelTest, silent_update_check_starts_once_after_its_delay) {
    auto opts = options();
    opts.core.update_delay = std::chrono::milliseconds(100);
    make_window(opts);
    // Looked at before the event loop runs, so a check started while the window is being built
    // would be caught.
    EXPECT_TRUE(update_checks_.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !update_checks_.empty(); }, 3000));
    // Four times the delay, enough for a repeating timer to add a second entry.
    QTest::qWait(400);
    EXPECT_EQ(update_checks_, std::vector<bool>({true}));
}

// Four threads wake the drain 250 times each while this thread stays out of the event loop. The
// wakes must merge into one run, and a handler that throws must not leave the drain stuck.
TEST(QueueDrain, wakes_from_many_threads_cost_one_run_and_a_failing_run_is_followed_by_another) {
    testing::test_app();
    std::atomic<int> runs{0};
    std::atomic<bool> fail{false};
    window::QueueDrain drain(
        [&] {
            ++runs;
            // exchange() reads the flag and clears it in one step, so one run throws and the next
            // one succeeds.
            if (fail.exchange(false)) {
                throw std::runtime_error("handler failed");
            }
        },
        std::chrono::milliseconds(10));
    const auto waker = drain.waker();
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                (*waker)();
            }
        });
    }
    for (auto& p : producers) {
        p.join();
    }
    // The runs happen in this thread's event loop, which has not been entered since the first
    // wake, so the run is still outstanding.
    EXPECT_TRUE(drain.pending());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs.load(), 1) << "a thousand wakes before the run: one run";
    EXPECT_FALSE(drain.pending());

    // A run that throws is followed by another without a new wake.
    fail = true;
    drain.wake();
    // The count goes from 1 to 2 with the run that throws and to 3 with the one that follows it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs.load() >= 3; }, 5000));
    EXPECT_FALSE(drain.pending());
}

// A producer thread may hold its waker longer than the window lives, so the waker has to outlast
// the drain without reaching into it.
TEST(QueueDrain, a_waker_kept_after_its_drain_is_gone_does_nothing) {
    testing::test_app();
    int runs = 0;
    std::shared_ptr<const std::function<void()>> waker;
    {
        window::QueueDrain drain([&] { ++runs; });
        waker = drain.waker();
        drain.wake();  // posted, then dropped with the drain
    }
    // Called from another thread, as a producer would, and joined first, so anything it might post
    // is already there when the events are handled.
    std::thread([&] { (*waker)(); }).join();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0);
}

// The first wait covers a good state queued behind the bad one; the state put in afterwards shows
// that the drain still wakes for new entries.
TEST_F(StatusPanelTest, status_drain_goes_on_after_a_bad_qr_payload) {
    MainWindow& w = make_window();
    w.status_queue().put(SessionState::pairing(QImage()));
    w.status_queue().put(SessionState::qr_missing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.status_queue().empty(); }, 2000));
    EXPECT_EQ(status(), "Failed to retrieve QR code. Retrying in 5 seconds...");
    w.status_queue().put(SessionState::connecting());
    EXPECT_TRUE(QTest::qWaitFor([&] { return status() == QString::fromUtf8("Connecting to WhatsApp\u2026"); }, 2000));
}

}  // namespace
}  // namespace brenvik::testing
