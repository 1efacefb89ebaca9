// Nothing sent twice: the notifier's reports, catch-ups at every start of the
// watcher, automatic retries against a gateway that fails at random, Resend
// from History and restarts of the service all at once on the same files.
// Each recipient of each file gets exactly one message the gateway took.
#include "tests/history/history_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A gateway that refuses about a third of the sends with 503 and keeps what
// it accepted.
class FlakyGateway {
public:
    FlakyGateway() {
        server_.server().Post("/sendText", [this](const httplib::Request& req, httplib::Response& res) {
            const Json body = Json::parse(req.body);
            std::lock_guard lock(mutex_);
            const bool take = !failing_ || random_() % 3 != 0;
            res.status = take ? 201 : 503;
            res.set_content(take ? R"({"id":"m"})" : R"({"error":"busy"})", "application/json");
            if (take) {
                ++accepted_[body["text"].get<std::string>() + " -> " + body["chatId"].get<std::string>()];
            }
        });
        server_.start();
    }
    std::string base_url() const { return server_.base_url(); }
    void stop_failing() {
        std::lock_guard lock(mutex_);
        failing_ = false;
    }
    std::map<std::string, int> accepted() {
        std::lock_guard lock(mutex_);
        return accepted_;
    }

private:
    testing::TestServer server_;
    std::mutex mutex_;
    std::mt19937 random_{20261221};
    bool failing_ = true;
    std::map<std::string, int> accepted_;
};

class NoTwiceTest : public testing::HistoryTest {};

TEST_F(NoTwiceTest, notifier_catch_up_retries_resends_and_restarts_give_each_recipient_one_message) {
    FlakyGateway flaky;
    Config().set({"whatsapp", "base_url"}, flaky.base_url());
    Config().set({"dispatch", "missed_files"}, "send");
    const fs::path watch = files / "watch";
    fs::create_directories(watch);

    auto now = std::make_shared<std::atomic<std::int64_t>>(1'800'000'000'000);
    auto options = [&] {
        history::HistoryOptions o;
        o.clock = [now] { return now->load(); };
        o.heartbeat = std::chrono::milliseconds(2);
        o.retry_pause = std::chrono::milliseconds(0);
        o.retry_failed = true;
        return o;
    };
    start_service(options());

    constexpr int FILES = 30;
    std::atomic<bool> done{false};
    std::vector<std::string> paths;
    for (int i = 0; i < FILES; ++i) {
        paths.push_back((watch / ("f" + std::to_string(i) + ".xml")).string());
    }
    std::mutex service_mutex;  // the test's own: a restart swaps the service
    auto current = [&] {
        std::lock_guard lock(service_mutex);
        return service;
    };

    // A restart ends one service before the next begins, as a process that
    // ends and starts again: no file is reported in between.
    std::mutex restart;
    // The notifier: each file reported once as it is written, both within
    // one service's life (a process's notifier never reports a file written
    // before the process started: that one is the next start's catch-up).
    std::thread notifier([&] {
        for (int i = 0; i < FILES; ++i) {
            std::lock_guard running(restart);
            write_file(paths[static_cast<std::size_t>(i)], "<r><MOBILE>98765432" + std::to_string(10 + i % 2) +
                                                               ",9812345678</MOBILE><TEXT>file " + std::to_string(i) +
                                                               "</TEXT></r>");
            XMLFileHandler(std::chrono::milliseconds(0)).on_created({paths[static_cast<std::size_t>(i)], false});
        }
    });
    // Starts of the watcher (Save, the session working again) and passes
    // that find the session working; the clock runs an hour at a time.
    std::thread passes([&] {
        while (!done) {
            if (auto s = current()) {
                s->watching_started({watch});
                s->session_working();
            }
            now->fetch_add(60 * 60 * 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    // The person: Resend on every row shown failed and not resolved.
    std::thread person([&] {
        while (!done) {
            try {
                std::vector<history::HistoryRow> failed;
                history::HistoryQuery query(journal_path());
                for (const auto& row : query.page({true, ""}, std::nullopt, 50)) {
                    if (!row.resolved_at && row.state == history::SendState::failed) {
                        failed.push_back(row);
                    }
                }
                if (auto s = current(); s && !failed.empty()) {
                    s->resend(failed);
                }
            } catch (const std::exception&) {
                // The journal is being swapped by a restart.
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Two restarts while all of it runs.
    for (int k = 0; k < 2; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        std::shared_ptr<history::HistoryService> old;
        {
            std::lock_guard lock(service_mutex);
            old = service;
        }
        // The old service ends first (its own runs with it), then the new
        // one starts and follows the road.
        std::lock_guard between(restart);
        old->stop();
        auto fresh = history::HistoryService::start(journal_path(), options());
        ASSERT_TRUE(fresh->wait_idle(std::chrono::seconds(10)));
        set_road_observer(fresh);
        {
            std::lock_guard lock(service_mutex);
            service = fresh;
        }
    }
    notifier.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    flaky.stop_failing();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    done = true;
    passes.join();
    person.join();
    // Everything left in the outbox goes once the gateway works.
    for (int i = 0; i < 200; ++i) {
        current()->session_working();
        ASSERT_TRUE(current()->wait_idle(std::chrono::seconds(60)));
        if (history::Journal::open(journal_path()).journal->retries_due(std::nullopt).empty()) {
            break;
        }
    }

    const auto accepted = flaky.accepted();
    std::size_t recipients = 0;
    for (const auto& [message, count] : accepted) {
        EXPECT_EQ(count, 1) << message;
        ++recipients;
        if (count != 1) {
            // What the journal says of that file, to tell which runs sent it.
            const std::string name = "f" + message.substr(5, message.find(" -> ") - 5) + ".xml";  // "file N -> ..."
            for (const auto& row : history::HistoryQuery(journal_path()).page({false, name}, std::nullopt, 1000)) {
                std::cerr << "  attempt " << row.attempt_id << " " << row.origin << " to " << row.number.value_or("-")
                          << " " << history::state_name(row.state) << " resend_of "
                          << (row.resend_of ? std::to_string(*row.resend_of) : "-") << " at " << row.at << "\n";
            }
        }
    }
    EXPECT_EQ(recipients, static_cast<std::size_t>(2 * FILES)) << "every recipient got its message";
}

}  // namespace
}  // namespace brenvik
