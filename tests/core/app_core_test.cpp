/*
 * Runs a real application core against a local test gateway and checks when folder watching starts
 * and stops, how session commands report back and when update checks run. The fixture saves
 * working settings in its own data folder before a core is built. Starting the core lets its
 * worker make a status pass; a pass that finds the session working starts the watcher, and saving
 * settings or quitting stops it. Because passes run beside the test, the tests wait for gateway
 * requests, log lines or queued states before they assert. The update check is a callback of the
 * test's own.
 */
#include "app/core/app_core.h"

#include "app/dispatch/folder_watcher.h"
#include "app/base/log.h"
#include "app/base/program_state.h"
#include "app/supervision/status_summary.h"
#include "configuration/config.h"
#include "tests/supervision/test_gateway.h"
#include "tests/core/core_events.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::testing {
namespace {

using namespace std::chrono_literals;
using core::AppCore;
using core::CommandStart;
using core::CoreOptions;
using core::SessionCommandKind;

// The watcher logs this prefix followed by the folder's path: the full line counts the starts on
// one folder, the prefix alone those on whichever folder.
const std::string kWatching = "\U0001F440 Watching directory: ";
const std::string kStarted = "File watcher started in background thread.";


class AppCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_app();
        Config cfg;
        cfg.set({"whatsapp", "base_url"}, gateway_.base_url());
        cfg.set({"whatsapp", "api_key"}, "secret-key");
        cfg.set({"whatsapp", "session"}, gateway_.session());
        cfg.set({"directory", "watch_directories"}, first_.path().string());
        gateway_.answer_status_json(R"({"name":"brenvik","status":"WORKING"})");
    }
    void TearDown() override {
        // The core goes before the watcher is stopped. The other way round, a pass of a core still
        // alive could start the watcher again after the stop.
        core_.reset();
        stop_watch_directory();
    }

    // A core whose worker sleeps for an hour after each pass: every further
    // pass is one the test asks for.
    AppCore& make_core() {
        CoreOptions options;
        options.worker_intervals = {1h, 1h};
        options.watcher.settle_pause = 0ms;
        options.update_delay = 1h;
        options.start_update_check = [this](bool silent) { update_checks_.push_back(silent); };
        // The fixture owns the core, so the returned reference is good only until core_ is reset
        // or this is called again.
        core_ = std::make_unique<AppCore>(options);
        return *core_;
    }

    // Counts whole lines that are equal to the given one; a line that merely contains it does not
    // count.
    int count(const std::string& line) {
        const auto& all = log_.lines();
        return static_cast<int>(std::count(all.begin(), all.end(), line));
    }
    // rfind from position 0 can match only at the start of the line, so this is a plain "starts
    // with".
    int count_prefix(const std::string& prefix) {
        const auto& all = log_.lines();
        return static_cast<int>(
            std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    // Waits for the `n`th line `line`.
    bool wait_for_count(const std::string& line, int n) {
        // Returns at once when there are already `n` lines or more, and gives up with false after
        // ten seconds. Events are served between the looks, so work that needs this thread can go
        // on while it waits.
        QElapsedTimer clock;
        clock.start();
        while (count(line) < n) {
            if (clock.elapsed() > 10000) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // Members are destroyed from the last to the first. core_ stands last so that the log, the
    // recorded checks, the folders and the gateway outlive the core that uses them.
    ScopedDataFolder data_;
    TestGateway gateway_;
    TempDir first_;
    TempDir second_;
    LogCapture log_;
    std::vector<bool> update_checks_;
    std::unique_ptr<AppCore> core_;
};

TEST_F(AppCoreTest, a_working_pass_starts_the_watcher_once_and_a_later_one_leaves_it_running) {
    AppCore& core = make_core();
    EXPECT_FALSE(core.watcher_active()) << "nothing watches before the first pass";
    core.start();
    ASSERT_TRUE(wait_for_count(kStarted, 1));
    EXPECT_TRUE(core.watcher_active());
    EXPECT_EQ(count(kWatching + first_.path().string()), 1);

    core.check_now();
    // The gateway counts a request before the worker has dealt with its answer. Waiting for the
    // second "working" line as well makes sure the second pass has got far enough to judge the
    // watcher.
    ASSERT_TRUE(gateway_.wait_for_status_requests(2));
    ASSERT_TRUE(wait_for_count("WhatsApp Session Status: working", 2));
    EXPECT_TRUE(core.watcher_active());
    EXPECT_EQ(count(kStarted), 1) << "the running watcher is not started again";
    EXPECT_EQ(count_prefix(kWatching), 1);
    EXPECT_FALSE(log_.contains("File observer already running, skipping start."));
}

TEST_F(AppCoreTest, a_pass_that_finds_the_session_not_working_starts_no_watcher) {
    gateway_.answer_status_json(R"({"status":"SCAN_QR_CODE"})");
    AppCore& core = make_core();
    core.start();
    // The gateway reports a session waiting for its scan, and this line shows the pass has read
    // that answer. Without the wait, the checks below would hold simply because nothing had
    // happened yet.
    ASSERT_TRUE(log_.wait_for_prefix("Failed to retrieve QR code from API."));
    EXPECT_FALSE(core.watcher_active());
    EXPECT_EQ(count_prefix(kWatching), 0);
}

TEST_F(AppCoreTest, save_stops_the_watcher_and_the_next_working_pass_starts_it_on_the_saved_folders) {
    AppCore& core = make_core();
    core.start();
    ASSERT_TRUE(wait_for_count(kStarted, 1));

    // The fields are the folders, the key and the session. A returned value is the reason the save
    // failed; an empty one means it was saved.
    const auto failure = core.save_settings({second_.path().string(), "secret-key", gateway_.session()});
    ASSERT_FALSE(failure.has_value()) << *failure;
    EXPECT_FALSE(core.watcher_active());
    EXPECT_TRUE(log_.contains("Stopping file observer..."));
    EXPECT_TRUE(log_.contains("File observer stopped."));
    EXPECT_EQ(Config().get_text({"directory", "watch_directories"}, ""), second_.path().string());

    // The worker would sleep for an hour after its first pass, so the second start has to be asked
    // for here.
    core.check_now();
    ASSERT_TRUE(wait_for_count(kStarted, 2));
    EXPECT_TRUE(core.watcher_active());
    EXPECT_EQ(count(kWatching + second_.path().string()), 1);
    EXPECT_EQ(count(kWatching + first_.path().string()), 1) << "the first folder only at the first start";
}

TEST_F(AppCoreTest, quit_stops_the_watcher_and_the_worker) {
    AppCore& core = make_core();
    core.start();
    ASSERT_TRUE(wait_for_count(kStarted, 1));
    // Taken before quit() so that the worker itself can be looked at afterwards.
    StatusWorker* worker = core.status_worker();
    ASSERT_NE(worker, nullptr);

    core.quit();
    EXPECT_FALSE(core.watcher_active());
    EXPECT_TRUE(log_.contains("File observer stopped."));
    EXPECT_FALSE(worker->is_running);
    EXPECT_TRUE(worker->join(5s));
    // Read after the join, when no pass can still be under way and add a request of its own.
    const int requests = gateway_.status_requests();
    core.check_now();
    EXPECT_EQ(gateway_.status_requests(), requests) << "a stopped worker makes no further pass";
}

TEST_F(AppCoreTest, logout_against_a_slow_gateway_leaves_this_thread_free_and_reports_when_it_answers) {
    AppCore& core = make_core();
    gateway_.hold_logout();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);

    std::vector<SessionCommand::Outcome> outcomes;
    const CommandStart start = core.run_session_command(
        SessionCommandKind::logout, [&](const SessionCommand::Outcome& outcome) { outcomes.push_back(outcome); });
    ASSERT_EQ(start, CommandStart::started);
    // From here the logout is known to be waiting at the gateway, so the checks below look at a
    // command truly in flight.
    ASSERT_TRUE(gateway_.wait_for_logout_requests(1));
    EXPECT_TRUE(core.session_command_running());
    // While the gateway holds its answer, this thread keeps serving its events.
    ASSERT_TRUE(run_events_until([&] { return ticks >= 20; }, 5s)) << ticks << " ticks";
    EXPECT_TRUE(outcomes.empty());
    // One command at a time: the second is turned away, not queued, whatever its kind.
    EXPECT_EQ(core.run_session_command(SessionCommandKind::restart, [](const SessionCommand::Outcome&) {}),
              CommandStart::busy);

    gateway_.release_logout();
    ASSERT_TRUE(run_events_until([&] { return !outcomes.empty(); }));
    ASSERT_EQ(outcomes.size(), 1u);
    // An outcome without a value is success; a value would be the error text.
    EXPECT_FALSE(outcomes[0].has_value()) << *outcomes[0];
    EXPECT_FALSE(core.session_command_running());
    EXPECT_EQ(gateway_.logout_requests(), 1);
}

TEST_F(AppCoreTest, a_command_without_saved_key_or_session_calls_no_gateway) {
    AppCore& core = make_core();
    for (const auto& [key, session] : {std::pair{"", "brenvik"}, std::pair{"secret-key", ""}}) {
        SCOPED_TRACE(std::string("key '") + key + "', session '" + session + "'");
        Config cfg;
        // The core was made while both settings were filled in. It must therefore look at the
        // saved values when the command is asked for, not at those from its construction.
        cfg.set({"whatsapp", "api_key"}, key);
        cfg.set({"whatsapp", "session"}, session);
        bool called = false;
        for (const auto kind : {SessionCommandKind::logout, SessionCommandKind::restart}) {
            EXPECT_EQ(core.run_session_command(kind, [&](const SessionCommand::Outcome&) { called = true; }),
                      CommandStart::not_configured);
        }
        EXPECT_FALSE(core.session_command_running());
        // Gives a callback that was wrongly queued the chance to run before `called` is looked at.
        QCoreApplication::processEvents();
        EXPECT_FALSE(called);
    }
    EXPECT_EQ(gateway_.all_requests(), 0);
}

TEST_F(AppCoreTest, the_update_check_runs_silently_once_after_its_delay_and_loudly_on_request) {
    CoreOptions options;
    options.run_status_worker = false;
    options.update_delay = 50ms;
    options.start_update_check = [this](bool silent) { update_checks_.push_back(silent); };
    core_ = std::make_unique<AppCore>(options);
    core_->start();
    // A second start must not arm a second check; the single entry expected below proves it.
    core_->start();
    EXPECT_TRUE(update_checks_.empty());
    ASSERT_TRUE(run_events_until([&] { return !update_checks_.empty(); }));
    // The condition never holds, so this just serves events for 200 ms, four times the delay, in
    // which a second check would show up.
    run_events_until([] { return false; }, 200ms);
    EXPECT_EQ(update_checks_, std::vector<bool>{true});
    core_->check_for_updates();
    EXPECT_EQ(update_checks_, (std::vector<bool>{true, false}));
    core_->check_now();
    EXPECT_TRUE(log_.contains("Status worker not initialized yet."));
}

std::string closed_port_url() {
    int port = 0;
    {
        // The server gets a port and is gone at the end of the block, which leaves a port number
        // where nobody listens and a connection is refused.
        TestServer gone;
        gone.start();
        port = gone.port();
    }
    return "http://127.0.0.1:" + std::to_string(port) + "/api/";
}

// The worker keeps its program intervals (the next pass 600 s after a working
// one): only the failed send's request for a pass can bring the change now.
TEST_F(AppCoreTest, a_send_the_gateway_refuses_to_connect_has_the_status_looked_at_at_once) {
    program_state::set_startup_snapshot(std::make_unique<Config>());
    CoreOptions options;
    options.watcher.settle_pause = 0ms;
    options.update_delay = 1h;
    options.start_update_check = [](bool) {};
    ASSERT_EQ(options.worker_intervals.working_sleep, 600s);
    core_ = std::make_unique<AppCore>(options);
    core_->start();
    auto next_state = [&](std::chrono::milliseconds limit) { return core_->status_queue().get(limit); };
    // The first state comes from the pass that start() brings. It must be taken off the queue
    // here, or the later get would return it in place of the new one.
    const auto first = next_state(10s);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(status_summary_of(*first).state, StatusState::watching);
    EXPECT_EQ(status_summary_of(*first).folders, 1);

    // The gateway goes away; the next file's send finds nobody listening.
    const std::string dead = closed_port_url();
    Config().set({"whatsapp", "base_url"}, dead);
    write_file(first_ / "n.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>hi</TEXT></r>");
    ASSERT_TRUE(log_.wait_for_prefix("\u274C Sent text to 9876543210: 500 \u2013 Error sending text: ", 10000));
    const auto after = next_state(10s);
    ASSERT_TRUE(after.has_value()) << "no pass within seconds of the failed send";
    const StatusSummary line = status_summary_of(*after);
    EXPECT_EQ(line.state, StatusState::unreachable) << line.whole();
    EXPECT_EQ(line.text.rfind("The gateway at " + dead + " cannot be reached", 0), 0u) << line.text;
    EXPECT_TRUE(log_.contains_prefix("Status: The gateway at " + dead));
    EXPECT_EQ(gateway_.status_requests(), 1) << "the second pass asked the address that is gone";
    // The core is destroyed before the snapshot set at the top is taken away, so it never runs
    // without it.
    core_.reset();
    program_state::set_startup_snapshot(nullptr);
}

}  // namespace
}  // namespace brenvik::testing
