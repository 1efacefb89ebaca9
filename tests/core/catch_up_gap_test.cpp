// The gaps in which no watcher runs, with the real core: the worker, the
// watcher, the journal's service and the road against the gateway simulator.
// A Save with a wrong API key stops the watcher and no pass starts it again;
// a file exported then is sent once when the key is fixed and saved, and the
// journal has it. (Linux only: the simulator is started by fork/exec.)
#include "app/core/app_core.h"

#include "app/history/history_query.h"
#include "app/history/history_service.h"
#include "app/history/journal.h"
#include "configuration/config.h"
#include "tests/e2e/sim_process.h"
#include "tests/core/core_events.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

namespace brenvik::testing {
namespace {

using namespace std::chrono_literals;

const std::string kStarted = "File watcher started in background thread.";


TEST(CatchUpGap, a_file_exported_between_a_save_with_a_wrong_key_and_the_fix_is_sent_once_and_recorded) {
    core_app();
    ScopedDataFolder data;
    TempDir dir;
    const auto folder = dir.path() / "watch";
    std::filesystem::create_directories(folder);
    SimProcess sim(dir.path() / "sim", {"--session", "brenvik=WORKING"});
    {
        Config cfg;
        cfg.set({"whatsapp", "base_url"}, sim.base_url());
        cfg.set({"whatsapp", "api_key"}, SIM_API_KEY);
        cfg.set({"whatsapp", "session"}, "brenvik");
        cfg.set({"directory", "watch_directories"}, folder.string());
        cfg.set({"dispatch", "missed_files"}, "send");
    }
    LogCapture log;
    auto started = [&] {
        const auto& all = log.lines();
        return static_cast<int>(std::count(all.begin(), all.end(), kStarted));
    };
    {
        core::CoreOptions options;
        options.worker_intervals = {1h, 1h};  // every pass after the first is one the test asks for
        options.watcher.settle_pause = 0ms;
        options.update_delay = 1h;
        options.start_update_check = [](bool) {};
        options.journal_file = history::journal_file(data.data_folder());
        core::AppCore core(options);
        core.start();
        ASSERT_TRUE(run_events_until([&] { return started() == 1; }, 15s));

        // The wrong key: the watcher stops at the Save and the pass after it
        // finds the key refused.
        ASSERT_FALSE(core.save_settings({folder.string(), "a-wrong-key", "brenvik"}).has_value());
        EXPECT_FALSE(core.watcher_active());
        core.check_now();
        ASSERT_TRUE(log.wait_for_prefix("The gateway refused the API key."));
        EXPECT_FALSE(core.watcher_active());
        write_file(folder / "INV-2043.xml",
                   "<ENVELOPE><MOBILE>9876543210</MOBILE><VOUCHER>Invoice</VOUCHER><TRN_NO>2043</TRN_NO>"
                   "<TEXT>INV-2043</TEXT></ENVELOPE>");

        // Fixed and saved: the next working pass starts the watcher, whose
        // catch-up sends the file.
        ASSERT_FALSE(core.save_settings({folder.string(), SIM_API_KEY, "brenvik"}).has_value());
        core.check_now();
        ASSERT_TRUE(run_events_until([&] { return started() == 2; }, 15s));
        ASSERT_TRUE(run_events_until([&] { return sim.messages().size() >= 1; }, 15s));
        // The notifier may report it too, later: nothing more goes out.
        ASSERT_TRUE(history::history_service()->wait_idle(10s));
        core.quit();
    }
    const auto messages = sim.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["body"]["text"], "INV-2043");
    const auto rows = history::HistoryQuery(history::journal_file(data.data_folder())).page({}, std::nullopt, 10);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, (folder / "INV-2043.xml").string());
    EXPECT_EQ(rows[0].state, history::SendState::sent);
    EXPECT_EQ(rows[0].origin, "catch_up");
}

}  // namespace
}  // namespace brenvik::testing
