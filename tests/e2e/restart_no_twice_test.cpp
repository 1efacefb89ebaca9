// The real brenvik binary killed (SIGKILL) at random points while it sends,
// restarted again and again, with notification files arriving both while it
// runs and while it is dead: each recipient of each file gets at most one
// message, and every file is sent once in the end (or, for a send cut off
// between its record and its request, left as "sending" for the person; a
// file cut off between two of its recipients is not completed yet).
// And a crash as a gap in which no watcher runs (the wrong API key's gap,
// which needs a Save, is in tests/core/catch_up_gap_test.cpp).
// Linux only, as all of tests/e2e (the binaries are started by fork/exec).
#include "brenvik_process.h"
#include "sim_process.h"

#include "app/history/history_query.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <random>
#include <string>
#include <thread>

namespace brenvik::testing {
namespace {

using namespace std::chrono_literals;

constexpr char SESSION[] = "e2e";
const std::string RECIPIENTS[] = {"9876543210", "9812345678"};

std::string chat_of(const std::string& number) {
    return "91" + number + "@c.us";
}

class RestartTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "---- brenvik log ----\n" << run_.log_text() << "---- end of log ----\n";
        }
    }

    // config.json for the simulator, with catch-up sending without a question.
    void configure(const std::string& api_key) {
        run_.configure(sim_->base_url(), api_key, SESSION);
        auto config = nlohmann::ordered_json::parse(read_file(run_.config_path()));
        config["dispatch"]["missed_files"] = "send";
        write_file(run_.config_path(), config.dump(4));
    }
    // Starts an instance and waits for its watcher (`watchers` so far in the log).
    ChildProcess& start_watching(std::size_t watchers) {
        ChildProcess& p = run_.start();
        EXPECT_TRUE(run_.wait_for("File watcher started in background thread.", watchers + 1, 30s));
        return p;
    }
    void drop(const std::string& name, const std::string& numbers) {
        write_file(run_.watch_dir() / name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ENVELOPE>\n  <MOBILE>" +
                                                numbers + "</MOBILE>\n  <TEXT>" + name + "</TEXT>\n</ENVELOPE>\n");
    }
    // What the gateway accepted: count per "text -> chat".
    std::map<std::string, int> accepted() const {
        std::map<std::string, int> out;
        for (const auto& m : sim_->messages()) {
            ++out[m["body"]["text"].get<std::string>() + " -> " + m["body"]["chatId"].get<std::string>()];
        }
        return out;
    }
    std::vector<history::HistoryRow> journal_rows() const {
        return history::HistoryQuery(run_.data_folder() / "Brenvik" / "history.sqlite3").page({}, std::nullopt, 10000);
    }

    TempDir dir_;
    BrenvikRun run_{dir_.path()};
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(RestartTest, killed_at_random_points_and_restarted_each_recipient_gets_one_message) {
    // Sends answer a little late, so that kills also land inside them.
    sim_ = std::make_unique<SimProcess>(
        dir_.path() / "sim", std::vector<std::string>{"--session", std::string(SESSION) + "=WORKING", "--fault",
                                                      R"({"endpoint":"sendText","delay_ms":150})"});
    configure(SIM_API_KEY);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const std::string both = RECIPIENTS[0] + "," + RECIPIENTS[1];

    std::vector<std::string> files;
    auto next = [&] {
        files.push_back("f" + std::to_string(files.size()) + ".xml");
        return files.back();
    };
    constexpr int ROUNDS = 7;
    std::size_t watchers = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        ChildProcess& p = start_watching(watchers++);
        // Two files while it runs, a moment apart, then a kill anywhere in
        // their settle pauses, sends and records.
        drop(next(), both);
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 700));
        drop(next(), both);
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 2500));
        p.send_signal(SIGKILL);
        ASSERT_TRUE(p.wait_exit(10s).has_value());
        // And one while it is dead, for the catch-up at the next start.
        drop(next(), both);
    }
    // The last start runs to the end.
    ChildProcess& last = start_watching(watchers++);
    // Each recipient of each file: reached, left "sending" (cut off by a kill
    // after its record, outcome unknown: for the person), cut off between
    // two recipients of its file (the file is known, so no catch-up
    // completes it: not done yet), or not accounted for (yet).
    struct Account {
        std::size_t reached = 0, unknown = 0, cut_between = 0;
        std::vector<std::string> open;
    };
    auto account = [&] {
        Account a;
        const auto got = accepted();
        const auto rows = journal_rows();
        for (const auto& file : files) {
            const std::string path = (run_.watch_dir() / file).string();
            for (const auto& number : RECIPIENTS) {
                if (got.count(file + " -> " + chat_of(number)) > 0) {
                    ++a.reached;
                    continue;
                }
                bool recorded = false, tried = false, unknown = false;
                for (const auto& row : rows) {
                    if (row.path == path) {
                        recorded = true;
                        tried = tried || row.number == number;
                        unknown = unknown || (row.number == number && (row.state == history::SendState::sending ||
                                                                       row.state == history::SendState::unknown));
                    }
                }
                if (unknown) {
                    ++a.unknown;
                } else if (recorded && !tried) {
                    ++a.cut_between;
                } else {
                    a.open.push_back(file + " -> " + number);
                }
            }
        }
        return a;
    };
    EXPECT_TRUE(eventually([&] { return account().open.empty(); }, 90s));
    std::this_thread::sleep_for(1500ms);  // a last look: nothing more comes
    last.send_signal(SIGTERM);
    EXPECT_EQ(last.wait_exit(20s), 0);

    for (const auto& [message, count] : accepted()) {
        EXPECT_EQ(count, 1) << message << " was sent " << count << " times";
    }
    const Account a = account();
    for (const auto& open : a.open) {
        ADD_FAILURE() << open << ": never sent and not left as sending";
    }
    std::cout << files.size() << " files: " << a.reached << " messages, " << a.unknown
              << " left with an unknown outcome, " << a.cut_between << " cut off between recipients; seed " << seed
              << "\n";
    EXPECT_EQ(run_.count_prefix("The history of an earlier run is incomplete"), 0u)
        << "every send's record was in before its request went out";
}

// A crash: files exported while the program is dead are sent once at the next
// start, and are in the journal; the one sent before the crash is not repeated.
TEST_F(RestartTest, a_file_exported_while_brenvik_was_killed_is_sent_once_at_the_next_start) {
    sim_ = std::make_unique<SimProcess>(dir_.path() / "sim",
                                        std::vector<std::string>{"--session", std::string(SESSION) + "=WORKING"});
    configure(SIM_API_KEY);
    ChildProcess& first = start_watching(0);
    drop("before.xml", RECIPIENTS[0]);
    ASSERT_TRUE(eventually([&] { return sim_->messages().size() >= 1; }, 15s));
    first.send_signal(SIGKILL);
    ASSERT_TRUE(first.wait_exit(10s).has_value());
    drop("in-the-gap.xml", RECIPIENTS[1]);
    ChildProcess& second = start_watching(1);
    ASSERT_TRUE(eventually([&] { return sim_->messages().size() >= 2; }, 15s));
    std::this_thread::sleep_for(1500ms);
    second.send_signal(SIGTERM);
    EXPECT_EQ(second.wait_exit(20s), 0);
    EXPECT_EQ(accepted(), (std::map<std::string, int>{{"before.xml -> " + chat_of(RECIPIENTS[0]), 1},
                                                      {"in-the-gap.xml -> " + chat_of(RECIPIENTS[1]), 1}}));
    std::map<std::string, history::SendState> states;
    for (const auto& row : journal_rows()) {
        states[std::filesystem::path(row.path).filename().string()] = row.state;
    }
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states["in-the-gap.xml"], history::SendState::sent);
    // Killed once the gateway had it: its answer may not have been recorded
    // (outcome unknown), and it is not sent again either way.
    EXPECT_TRUE(states["before.xml"] == history::SendState::sent ||
                states["before.xml"] == history::SendState::sending);
}

}  // namespace
}  // namespace brenvik::testing
