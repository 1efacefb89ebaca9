/*
 * Drives the main window through its ways of ending or staying: the close question with its three
 * answers, the tray menu, a direct quit, and an exit request from another thread. A test starts a
 * RunningWatcher when it wants the question raised, queues the answer in MessageBoxes, and only
 * then closes the window, since close() asks at once. Cases that end the program go through
 * run_until_quit, whose result is the event loop's status. What happened is then read from the
 * live log, the raised boxes, the recorded tray icons and watcher_active(). The last part covers
 * the tray picture and the menus.
 */
#include "tests/window/window_fixture.h"

#include "app/base/program_state.h"
#include "app/dispatch/folder_watcher.h"
#include "app/base/program_state.h"
#include "app/update/updater.h"
#include "tests/support/test_server.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <algorithm>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace brenvik::testing {
namespace {

using window::BoxKind;
using window::MainWindow;
using window::MessageBoxes;

class ClosingTest : public WindowTest {
protected:
    // Runs the event loop until the window ends it; the loop's status.
    int run_until_quit(std::function<void()> start) {
        // Posted instead of called, because a request to exit made before exec() has started has
        // no effect and the loop would then run on until the limit. The window is the timer's
        // context, so make_window() must come first.
        QTimer::singleShot(0, window_.get(), std::move(start));
        // The limit ends with this call: a case that quits early must not
        // leave it to end a later case's loop (cases that take longer, as on
        // the windows platform plugin, met an earlier case's limit).
        QTimer limit;
        limit.setSingleShot(true);
        // A quit that never comes ends the loop with 99, which differs from the statuses 0 and 3
        // the cases expect, so a hang shows as a failed comparison after 10 seconds.
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        limit.start(10000);
        return QApplication::exec();
    }
};

TEST_F(ClosingTest, close_without_active_watcher_quits_without_a_question) {
    MainWindow& w = make_window();
    // Guards the premise: with a watcher left active, close() would raise the question and this
    // case would test something else.
    ASSERT_FALSE(watcher_active());
    EXPECT_EQ(run_until_quit([&] { w.close(); }), 0);
    EXPECT_TRUE(boxes().empty());
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(live_log_has("Quitting application..."));
}

TEST_F(ClosingTest, quitting_stops_the_status_worker) {
    auto opts = options();
    opts.core.run_status_worker = true;
    MainWindow& w = make_window(opts);
    // An ASSERT, since the checks after the quit call through this pointer.
    ASSERT_NE(w.status_worker(), nullptr);
    EXPECT_EQ(run_until_quit([&] { w.close(); }), 0);
    EXPECT_FALSE(w.status_worker()->is_running);
    // The flag above only says that the worker was told to end; the bounded join shows that its
    // thread did end, within 5 seconds.
    EXPECT_TRUE(w.status_worker()->join(std::chrono::milliseconds(5000)));
}

TEST_F(ClosingTest, log_folder_that_cannot_be_opened_is_reported) {
    auto opts = options();
    // Stands in for a desktop that refuses to open the folder, so the failure can be tested
    // without one.
    opts.open_folder = [](const QString&) { return false; };
    MainWindow& w = make_window(opts);
    program_state::set_log_base_dir(data_.data_folder() / "logs");
    w.open_logs();
    EXPECT_TRUE(live_log_has("Could not open the log folder: " + (data_.data_folder() / "logs").string()));
}

TEST_F(ClosingTest, cancel_leaves_everything_as_it_was) {
    RunningWatcher watcher;
    MainWindow& w = make_window();
    w.update_ui(SessionState::watching(1));
    live_log();
    // Counted after update_ui(), so that lines written for the new status are not taken for lines
    // written by the cancelled close.
    const std::size_t lines = live_log().size();
    MessageBoxes::set_next_answer(Answer::Cancel);
    w.close();
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].kind, BoxKind::YesNoCancel);
    EXPECT_EQ(raised[0].title, "Quit or Minimize");
    EXPECT_EQ(raised[0].text,
              "WhatsApp is connected and watching.\n\n"
              "Do you want to quit the application completely (Yes),\n"
              "or minimize it to the system tray (No)?");
    // Cancel must differ from both other answers: the window is neither hidden nor put in the
    // tray, the watcher goes on, and no line is logged.
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.tray_icon_shown());
    EXPECT_TRUE(watcher_active());
    EXPECT_EQ(live_log().size(), lines);
}

TEST_F(ClosingTest, yes_quits_and_stops_the_watcher) {
    RunningWatcher watcher;
    MainWindow& w = make_window();
    // The answer has to be queued before close(), which raises the question and takes the answer
    // in the same call.
    MessageBoxes::set_next_answer(Answer::Yes);
    EXPECT_EQ(run_until_quit([&] { w.close(); }), 0);
    EXPECT_FALSE(watcher_active());
    EXPECT_TRUE(live_log_has("Quitting application..."));
}

// A gateway whose every answer waits until release(): a worker pass and a
// file's send both stay inside their calls for as long as a test needs.
class StuckGateway {
public:
    // Both routes share one handler. It counts the request, wakes wait_for_requests(), and then
    // sleeps on the same condition variable. Sleeping gives up the mutex, so a second request can
    // come in and be counted while the first is still held. The routes are set before the server
    // starts.
    StuckGateway() {
        const auto stuck = [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            ++requests_;
            changed_.notify_all();
            // Each new request's notify_all() also wakes the handlers already held here; the
            // predicate sends them back to sleep until released_ is set. Requests that come after
            // the release pass straight through.
            changed_.wait(lock, [this] { return released_; });
            res.set_content("{}", "application/json");
        };
        server_.server().Get(".*", stuck);
        server_.server().Post(".*", stuck);
        server_.start();
    }
    ~StuckGateway() { release(); }
    std::string base_url() const { return server_.base_url(); }
    bool wait_for_requests(int count) {
        std::unique_lock lock(mutex_);
        // The count is tested before sleeping, so requests that arrived earlier are not missed.
        // The result is false when fewer than `count` came within 5 seconds.
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return requests_ >= count; });
    }
    void release() {
        {
            // The flag changes under the mutex. Otherwise a handler that had just found it false,
            // but was not yet asleep, could miss the notification and wait on.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    TestServer server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int requests_ = 0;
    bool released_ = false;
};

// Two calls are held open at once, one from the status worker and one from a file's send, and the
// quit must still end with status 0. The limits are kept short, 100 ms for joining the worker and
// 200 ms for the file, so giving up on both stays far below the 10 seconds of run_until_quit.
TEST_F(ClosingTest, quitting_never_waits_without_bound_for_a_file_or_a_worker_pass_stuck_in_a_call) {
    StuckGateway gateway;
    // The configuration must name the stuck gateway before the watcher and the window start, or
    // their calls would go elsewhere.
    set_config({"whatsapp", "base_url"}, gateway.base_url());
    set_config({"whatsapp", "api_key"}, "key-1");
    set_config({"whatsapp", "session"}, "sess");
    // A short settling pause: write_file() ends before the file is read.
    RunningWatcher watcher(
        {std::chrono::milliseconds(100), std::chrono::milliseconds(5000), std::chrono::milliseconds(200)});
    write_file(watcher.folder() / "stuck.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>t</TEXT></r>");
    auto opts = options();
    opts.core.run_status_worker = true;
    opts.core.worker_join_limit = std::chrono::milliseconds(100);
    MainWindow& w = make_window(opts);
    // Quitting before both calls are under way would prove nothing about calls that are stuck.
    ASSERT_TRUE(gateway.wait_for_requests(2)) << "the worker's status call and the file's send are both waiting";
    // Kept as a plain pointer because the window goes before the worker does, and the test still
    // has to join and delete it.
    StatusWorker* worker = w.status_worker();

    MessageBoxes::set_next_answer(Answer::Yes);
    EXPECT_EQ(run_until_quit([&] { w.close(); }), 0);
    EXPECT_FALSE(watcher_active());
    EXPECT_TRUE(
        live_log_has("The notification file in progress did not finish within 200 ms: the watcher stops "
                     "without it, and its recipients not yet served may get nothing."));
    window_.reset();
    // A join with a limit of zero only asks whether the thread has ended. False here shows that
    // the destroyed window did not wait for it.
    EXPECT_FALSE(worker->join(std::chrono::milliseconds(0))) << "the window went while the pass was still waiting";

    // Lets both threads end before the data folder goes. The window left the
    // worker and its queue behind; once the worker has ended they are ours.
    gateway.release();
    ASSERT_TRUE(worker->join(std::chrono::milliseconds(20000)));
    // The queue's address is taken while the worker that refers to it still exists. As a local
    // owner it frees the queue at the end of the test, after the worker is deleted, so the worker
    // never outlives its queue.
    std::unique_ptr<StatusQueue> queue(&worker->status_q);
    delete worker;
    stop_watch_directory();
}

TEST_F(ClosingTest, no_hides_the_window_in_a_tray_icon_of_its_own) {
    RunningWatcher watcher;
    MainWindow& w = make_window();
    // The 2 given here comes back as "Watching 2 folders." in the icon's title below.
    w.update_ui(SessionState::watching(2));
    MessageBoxes::set_next_answer(Answer::No);
    w.close();
    EXPECT_FALSE(w.isVisible());
    ASSERT_EQ(tray_.created.size(), 1u);
    EXPECT_EQ(tray_.running, 1);
    const auto& spec = tray_.created[0];
    EXPECT_EQ(spec.name, "Brenvik");
    // The title first, then the status line.
    EXPECT_EQ(spec.title,
              "Brenvik Watcher\nYou are connected to WhatsApp and the file watcher is active. "
              "Watching 2 folders.");
    QStringList items;
    for (const auto& item : spec.items) {
        items << item.text;
    }
    EXPECT_EQ(items, QStringList({"Show Brenvik", "Check WhatsApp Status", "Open Logs",
                                  QString::fromUtf8("History\u2026"), "Quit"}));
    const int started = live_log_index("System tray icon started.");
    // A missing line has a negative index. Without this check the order check below would pass
    // even if the first line was never logged.
    EXPECT_GE(started, 0);
    EXPECT_GT(live_log_index("Application minimized to system tray."), started);
    EXPECT_TRUE(watcher_active());

    // Show Brenvik brings it back and removes the icon.
    tray_.trigger("Show Brenvik");
    // Runs events while it waits, as the window need not be back when trigger() returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.isVisible(); }, 2000));
    EXPECT_FALSE(w.tray_icon_shown());
    EXPECT_EQ(tray_.running, 0);
    EXPECT_TRUE(live_log_has("System tray icon stopped, main window restored."));

    // A second stay gets a new icon.
    MessageBoxes::set_next_answer(Answer::No);
    w.close();
    // `created` keeps each icon made so far, while `running` counts those shown now: two stays
    // give 2 and 1.
    EXPECT_EQ(tray_.created.size(), 2u);
    EXPECT_EQ(tray_.running, 1);
}

TEST_F(ClosingTest, without_a_tray_no_minimizes_to_the_task_bar_and_warns) {
    RunningWatcher watcher;
    tray_.available = false;
    MainWindow& w = make_window();
    MessageBoxes::set_next_answer(Answer::No);
    w.close();
    EXPECT_TRUE(tray_.created.empty());
    EXPECT_TRUE(w.isMinimized());
    // Qt counts a minimized window as visible, so this tells minimizing apart from hiding, which
    // would leave the user no way back without a tray icon.
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(live_log_has("No system tray available: the window was minimized to the task bar instead."));
    EXPECT_FALSE(live_log_has("Application minimized to system tray."));
}

// Starts each test with the window already hidden in its tray icon and a watcher running, reached
// by the same close and No that a user would give.
class TrayMenu : public ClosingTest {
protected:
    void SetUp() override {
        ClosingTest::SetUp();
        watcher_ = std::make_unique<RunningWatcher>();
        make_window();
        MessageBoxes::set_next_answer(Answer::No);
        window_->close();
        // A fatal failure in SetUp() keeps the test body from running, so no test triggers an item
        // of an icon that is not there.
        ASSERT_EQ(tray_.running, 1);
    }
    void TearDown() override {
        // The watcher ends before the base fixture is torn down; left to the member's own
        // destruction it would go only after that.
        watcher_.reset();
        ClosingTest::TearDown();
    }
    std::unique_ptr<RunningWatcher> watcher_;
};

TEST_F(TrayMenu, quit_logs_its_origin_then_quits_and_removes_the_icon) {
    EXPECT_EQ(run_until_quit([&] { tray_.trigger("Quit"); }), 0);
    const int origin = live_log_index("Quit initiated from system tray.");
    EXPECT_GE(origin, 0);
    EXPECT_GT(live_log_index("Quitting application..."), origin);
    EXPECT_EQ(tray_.running, 0);
    EXPECT_FALSE(watcher_active());
}

TEST_F(TrayMenu, status_check_runs_on_the_gui_thread_without_showing_the_window) {
    tray_.trigger("Check WhatsApp Status");
    // The default options start no status worker, so this line is the sign that the check ran.
    // Waiting also runs the GUI thread's events, which the check depends on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return live_log_has("Status worker not initialized yet."); }, 2000));
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(TrayMenu, open_logs_opens_the_log_folder) {
    // Set after SetUp() has made the window, so the item must look the folder up when it is
    // chosen, not when the menu is built.
    program_state::set_log_base_dir(data_.data_folder() / "Brenvik" / "logs");
    tray_.trigger("Open Logs");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened_folders_.empty(); }, 2000));
    EXPECT_EQ(opened_folders_[0].toStdString(), (data_.data_folder() / "Brenvik" / "logs").string());
}

TEST_F(ClosingTest, tray_image_without_logo_is_the_white_square_with_a_black_b) {
    const QImage image = window::default_tray_image();
    ASSERT_EQ(image.size(), QSize(64, 64));
    for (QPoint corner : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63)}) {
        EXPECT_EQ(image.pixel(corner), qRgb(255, 255, 255));
    }
    // The bounds start inverted, so the first dark pixel sets all four. They end as the smallest
    // box around the letter.
    int left = 64, right = -1, top = 64, bottom = -1, dark = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            // The threshold leaves out the light grey pixels of smoothed edges, which would widen
            // the box.
            if (qGray(image.pixel(x, y)) < 100) {
                ++dark;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    // A picture with no dark pixel would leave left at 64 and right at -1, so each margin below
    // would be 64 and pass; this count rules that out.
    EXPECT_GT(dark, 100);
    // A letter of about 40 pixels, inside the square with room on every side.
    EXPECT_GT(bottom - top, 20);
    // The distance to each edge of the 64 pixel square: a rightmost dark pixel at 50, for example,
    // leaves 63 - 50 = 13.
    for (int margin : {left, 63 - right, top, 63 - bottom}) {
        EXPECT_GE(margin, 4);
    }
}

TEST_F(ClosingTest, tray_icon_shows_the_logo_when_there_is_one) {
    QImage logo(300, 90, QImage::Format_RGB32);
    logo.fill(Qt::darkGreen);
    set_config({"gui", "logo_path"}, "data:image/png;base64," + png_base64(logo));
    RunningWatcher watcher;
    make_window();
    MessageBoxes::set_next_answer(Answer::No);
    window_->close();
    ASSERT_EQ(tray_.created.size(), 1u);
    // The logo is scaled by 200/300 in both directions, so 300 by 90 becomes 200 by 60 and keeps
    // its shape.
    EXPECT_EQ(tray_.created[0].image.size(), QSize(200, 60));
    EXPECT_EQ(tray_.created[0].image, *window_->pil_logo_image());
}

TEST_F(ClosingTest, exit_request_from_another_thread_quits_with_its_status_and_no_question) {
    RunningWatcher watcher;
    make_window();
    // Declared outside the lambda so that it can be joined after the loop. Destroying a thread
    // that is still joinable would end the whole test program.
    std::thread requester;
    const int status = run_until_quit([&] { requester = std::thread([] { program_state::request_exit(3); }); });
    requester.join();
    EXPECT_EQ(status, 3);
    // No answer was queued although the watcher runs: a request from the program itself must not
    // stop at a question.
    EXPECT_TRUE(boxes().empty());
    EXPECT_FALSE(watcher_active());
    EXPECT_TRUE(live_log_has("Quitting application..."));
}

// A log-off sends two messages, each a request to end: the second, arriving
// while the first quit runs, does not quit again.
TEST_F(ClosingTest, a_second_request_during_the_quit_adds_nothing) {
    RunningWatcher watcher;
    MainWindow& w = make_window();
    const int status = run_until_quit([&] {
        w.quit_app();
        w.quit_app();
    });
    // Runs what is still queued once the loop has ended, so that a delayed second quit would show
    // up in the count below.
    QApplication::processEvents();
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(watcher_active());
    const auto lines = live_log();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("Quitting application...")), 1);
}

TEST_F(ClosingTest, menus_reach_about_updates_status_and_logs) {
    set_config({"contact_details", "mobile"}, "+911234567890");
    set_config({"contact_details", "website"}, "brenvik.example");
    set_config({"contact_details", "email"}, "help@brenvik.example");
    make_window();
    // Finds the item by its exact text in the menu with the given object name. It returns after
    // the first match, so reaching the end means the item is missing and the test fails with its
    // name.
    auto trigger = [&](const char* menu, const char* item) {
        for (QAction* a : child<QMenu>(menu)->actions()) {
            if (a->text() == item) {
                a->trigger();
                return;
            }
        }
        ADD_FAILURE() << item;
    };
    trigger("help_menu", "About Brenvik");
    const auto raised = boxes();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].kind, BoxKind::Info);
    EXPECT_EQ(raised[0].title, "About Brenvik");
    EXPECT_EQ(raised[0].text,
              "Brenvik \u2013 v" + std::string(CURRENT_APP_VERSION) +
                  "\n\nMobile: +911234567890\nWebsite: brenvik.example\nEmail: help@brenvik.example" +
                  // A build left with the stand-in publisher key says so.
                  (builtin_keys_are_placeholders() ? std::string("\n\n") + UNVERIFIABLE_UPDATES_NOTICE : ""));

    trigger("tools_menu", "Check for Updates");
    EXPECT_EQ(update_checks_, std::vector<bool>({false}));

    trigger("tools_menu", "Check WhatsApp Status");
    EXPECT_TRUE(live_log_has("Status worker not initialized yet."));

    program_state::set_log_base_dir(data_.data_folder() / "logs");
    trigger("help_menu", "Open Logs");
    ASSERT_EQ(opened_folders_.size(), 1u);
    EXPECT_EQ(opened_folders_[0].toStdString(), (data_.data_folder() / "logs").string());
}

}  // namespace
}  // namespace brenvik::testing
