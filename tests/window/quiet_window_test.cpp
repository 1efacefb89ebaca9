// The window at rest costs nothing: the status and log queues wake it when
// something is put in them (no poll), the failed-today line is read again on
// a journal change or at midnight (no poll), and the spinner and the busy bar
// stop while nobody can see them.
#include "app/base/log.h"
#include "app/history/history_service.h"
#include "app/history/journal.h"
#include "app/window/busy_bar.h"
#include "app/window/history_line.h"
#include "app/window/status_panel.h"
#include "tests/window/window_fixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>

namespace brenvik::testing {
namespace {

using history::AttemptEntry;
using history::FileEntry;
using history::SendState;
using window::MainWindow;

// Counts the timer events the application delivers (other than to `except`),
// and where they went.
class TimerEvents : public QObject {
public:
    explicit TimerEvents(QObject* except = nullptr) : except_(except) { qApp->installEventFilter(this); }
    ~TimerEvents() override { qApp->removeEventFilter(this); }
    int count() const { return count_; }
    std::string receivers() const {
        std::string out;
        for (const auto& r : receivers_) {
            out += r + " ";
        }
        return out;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Timer && watched != except_) {
            ++count_;
            receivers_.insert(std::string(watched->metaObject()->className()) + "/" +
                              watched->objectName().toStdString());
        }
        return false;
    }

private:
    QObject* except_;
    int count_ = 0;
    std::set<std::string> receivers_;
};

// Runs the event loop until `done` holds after an event, at most 10 s.
bool run_until(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 10000) {
            return false;
        }
        // Blocks until an event comes: only the queue's wake-up ends the wait.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

class QuietWindow : public WindowTest {
protected:
    window::StatusPanel* panel() { return window_->findChild<window::StatusPanel*>("status_box"); }
    QString status() { return child<QLabel>("status_lbl")->text(); }

    // The window once start-up's own events are handled.
    MainWindow& settled_window() {
        MainWindow& w = make_window();
        w.update_ui(SessionState::pairing(QImage(40, 40, QImage::Format_RGB32)));
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
        return w;
    }
};

TEST_F(QuietWindow, an_idle_window_runs_no_timer) {
    MainWindow& w = settled_window();
    std::vector<std::string> active;
    for (QTimer* timer : w.findChildren<QTimer*>()) {
        if (timer->isActive()) {
            active.push_back(timer->objectName().toStdString() + " every " + std::to_string(timer->interval()) + " ms");
        }
    }
    EXPECT_TRUE(active.empty()) << active.front();
    EXPECT_FALSE(panel()->animating());
}

TEST_F(QuietWindow, lines_logged_on_another_thread_reach_the_live_log_in_order_without_a_timer) {
    MainWindow& w = settled_window();
    auto* text = child<QPlainTextEdit>("log_text");
    TimerEvents timers;
    std::thread writer([] {
        for (int i = 1; i <= 200; ++i) {
            log::info("quiet line " + std::to_string(i));
        }
    });
    writer.join();
    ASSERT_TRUE(run_until([&] { return text->toPlainText().contains("quiet line 200"); }));
    EXPECT_EQ(timers.count(), 0) << "woken by a timer, not by the queue: " << timers.receivers();
    const QStringList lines = text->toPlainText().split('\n');
    const int first = static_cast<int>(lines.indexOf("quiet line 1"));
    ASSERT_GE(first, 0);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(lines.value(first + i), QString("quiet line %1").arg(i + 1));
    }
    (void)w;
}

TEST_F(QuietWindow, a_state_put_on_another_thread_wakes_the_window_at_once) {
    MainWindow& w = settled_window();
    TimerEvents timers;
    std::thread worker([&] { w.status_queue().put(SessionState::connecting()); });
    worker.join();
    ASSERT_TRUE(run_until([&] { return status() == QString::fromUtf8("Connecting to WhatsApp\u2026"); }));
    EXPECT_EQ(timers.count(), 0) << timers.receivers();
    EXPECT_TRUE(w.status_queue().empty());
}

// What runs the one animation timer: the spinner, the busy bar, or both
// (a Logout while connected).
struct Animation {
    const char* name;
    bool working;
    bool busy;
};

class Unseen : public QuietWindow, public ::testing::WithParamInterface<Animation> {};

TEST_P(Unseen, hidden_or_minimised_the_animation_stops_and_shown_again_it_goes_on) {
    MainWindow& w = make_window();
    const Animation a = GetParam();
    w.update_ui(a.working ? SessionState::working() : SessionState::connecting());
    panel()->set_command_running(a.busy && a.working);
    window::StatusPanel* p = panel();
    auto* bar = window_->findChild<window::BusyBar*>("progress");
    ASSERT_TRUE(bar);
    ASSERT_TRUE(p->animating());
    const struct {
        const char* how;
        std::function<void()> away;
    } ways[] = {{"hidden (the tray)", [&] { w.hide(); }}, {"minimised", [&] { w.showMinimized(); }}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        way.away();
        QCoreApplication::processEvents();
        EXPECT_FALSE(p->animating());
        EXPECT_EQ(w.spinner_running(), a.working) << "the spinner stays on, only still";
        EXPECT_EQ(w.progress_running(), a.busy) << "the bar stays busy, only still";
        w.showNormal();
        QCoreApplication::processEvents();
        EXPECT_TRUE(p->animating());
        // And it moves again.
        const int phase = w.working_spinner_state();
        const int offset = bar->offset();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return a.working ? w.working_spinner_state() != phase : bar->offset() != offset; }, 5000));
    }
}

INSTANTIATE_TEST_SUITE_P(Each, Unseen,
                         ::testing::Values(Animation{"spinner", true, false}, Animation{"busy_bar", false, true},
                                           Animation{"both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuietWindow, the_busy_bar_draws_its_chunk_and_only_steps_with_the_panels_timer) {
    MainWindow& w = make_window();
    auto* bar = window_->findChild<window::BusyBar*>("progress");
    ASSERT_TRUE(bar);
    w.update_ui(SessionState::connecting());
    EXPECT_NE(bar->minimum(), bar->maximum()) << "never the style's own busy range, which animates by itself";
    const QImage first = bar->grab().toImage();
    bar->step(bar->width() / 3);
    EXPECT_NE(bar->grab().toImage(), first) << "a step moves the chunk";
    w.update_ui(SessionState::working());
    EXPECT_FALSE(w.progress_running());
}

// ---- The failed-today line ----

class FailedTodayRefresh : public WindowTest {
protected:
    std::filesystem::path db() const { return data_.config_dir() / "history.sqlite3"; }

    static void add_failed(history::Journal& journal, const std::string& party) {
        FileEntry f;
        f.detected_at = 1;
        f.path = "/watch/" + party + ".xml";
        f.size = 1;
        f.content_hash = party;
        f.voucher = "invoice";
        f.party = party;
        AttemptEntry a;
        a.file_id = journal.add_file(f);
        a.number = "9876543210";
        a.kind = "text";
        a.state = SendState::failed;
        a.reason = "refused";
        a.http_status = 500;
        journal.add_attempt(a);
    }
};

TEST_F(FailedTodayRefresh, a_write_through_the_running_service_shows_without_any_other_event) {
    auto service = history::HistoryService::start(db());
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    history::set_history_service(service);
    auto opts = options();
    opts.history_journal = db();
    MainWindow& w = make_window(opts);
    w.process_status_queue();
    auto* line = child<QLabel>("history_lbl");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.status_queue().empty(); }, 5000));
    EXPECT_TRUE(line->isHidden());

    // Nothing reaches the window but the journal's own news.
    service->guarded([](history::Journal& j) { add_failed(j, "Asha"); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !line->isHidden(); }, 10000));
    EXPECT_EQ(line->text(), QString::fromUtf8("1 message failed today \u2013 Tools \u2192 History"));
    service->guarded([](history::Journal& j) { add_failed(j, "Ravi"); });
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return line->text() == QString::fromUtf8("2 messages failed today \u2013 Tools \u2192 History"); },
        10000));
    history::set_history_service(nullptr);
    service->stop();
}

TEST_F(FailedTodayRefresh, the_count_starts_again_at_midnight_by_one_timer) {
    // A clock that stands shortly before a local midnight until the first
    // count is read (a slow first read must not see the next day), then is
    // put past it; the line's timer, armed for the real 300 ms left, finds
    // the day turned when it fires (or fires early and waits again).
    const QDate day(2026, 3, 10);
    const std::int64_t start = QDateTime(day, QTime(23, 59, 59, 700)).toMSecsSinceEpoch();
    std::atomic<std::int64_t> now{start};
    const history::Clock clock = [&] { return now.load(); };
    {
        auto journal = history::Journal::open(db(), [&] { return start - 500; }).journal;
        add_failed(*journal, "Asha");
    }
    QObject context;
    QString failed = "unset";
    window::HistoryLine line(
        &context, db(), [&](const QString&, const QString& text) { failed = text; }, clock);
    line.refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed != "unset"; }, 10000));
    EXPECT_EQ(failed, QString::fromUtf8("1 message failed today \u2013 Tools \u2192 History"));
    EXPECT_TRUE(line.day_timer_armed());
    EXPECT_EQ(line.next_day(), day.addDays(1).startOfDay().toMSecsSinceEpoch());

    // The timer alone reads it again once the day has turned.
    now = day.addDays(1).startOfDay().toMSecsSinceEpoch() + 50;
    EXPECT_TRUE(QTest::qWaitFor([&] { return failed.isEmpty(); }, 10000)) << failed.toStdString();
    EXPECT_TRUE(line.day_timer_armed()) << "and waits for the midnight after";
    EXPECT_EQ(line.next_day(), day.addDays(2).startOfDay().toMSecsSinceEpoch());
}

}  // namespace
}  // namespace brenvik::testing
