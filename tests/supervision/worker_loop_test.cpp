/*
 * Runs the worker over several passes and checks when the next pass comes: after a sleep, on
 * check_now(), or not at all after stop(). The first interval is the usual sleep and the second
 * the one after a working session; setting one to an hour means that a pass seen within seconds
 * cannot have come from that sleep. Tests follow the worker from outside, through the queue, the
 * log and the gateway's request counts, and use the gateway's hold to catch it in the middle of a
 * pass.
 */
#include "tests/supervision/worker_fixture.h"

#include <future>
#include <thread>

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::never;

// Polls `condition` for up to five seconds.
template <typename Condition>
bool wait_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The condition is tested before the deadline, so it gets one more try after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class WorkerLoop : public testing::WorkerTest {
protected:
    // Waits until `count` messages have come, collecting their phases.
    bool collect(std::size_t count, std::chrono::milliseconds limit = 5s) {
        // One deadline for the whole call, so slow messages do not each get the full limit.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // messages_ is kept between calls, so count is a total: collect(1) followed by collect(2)
        // waits for one more message.
        while (messages_.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                return false;
            }
            if (auto m = queue_.get(left)) {
                messages_.emplace_back(phase_name(m->phase));
            }
        }
        return true;
    }

    // A worker declared in a test body is destroyed before these members, so it does not outlive
    // the queue it writes to.
    StatusQueue queue_;
    std::vector<std::string> messages_;
    LogCapture log_;
};

TEST_F(WorkerLoop, program_intervals_are_ten_and_six_hundred_seconds) {
    const WorkerIntervals defaults;
    EXPECT_EQ(defaults.sleep, 10000ms);
    EXPECT_EQ(defaults.working_sleep, 600000ms);
}

TEST_F(WorkerLoop, first_pass_runs_at_once_and_the_next_after_the_short_sleep) {
    gateway_.answer_status_json(R"({"status":"STARTING"})");
    StatusWorker worker(queue_, {20ms, never});
    EXPECT_EQ(gateway_.status_requests(), 0);  // constructing does not start it
    worker.start();
    // Three states take two sleeps; an hour's sleep between them would run past the five seconds
    // of collect().
    ASSERT_TRUE(collect(3));
    EXPECT_EQ(messages_, (std::vector<std::string>{"connecting", "connecting", "connecting"}));
    worker.stop();
    EXPECT_TRUE(worker.join(5s));
}

// A refused key is the same on every pass until it changes: its state goes
// to the window each pass, its lines into the log once, and no start is
// asked for with a key the gateway refuses.
TEST_F(WorkerLoop, refused_key_is_logged_once_while_it_lasts_and_again_after_a_change) {
    gateway_.answer_status({401, R"({"message":"Unauthorized","statusCode":401})"});
    StatusWorker worker(queue_, {20ms, never});
    worker.start();
    std::vector<SessionState> states;
    // Keeps whole states, because collect() stores only phase names and the cause is needed here.
    // As there, count is a total.
    const auto take = [&](std::size_t count) {
        while (states.size() < count) {
            auto state = queue_.get(5s);
            if (!state) {
                return false;
            }
            states.push_back(*state);
        }
        return true;
    };
    ASSERT_TRUE(take(4));
    for (const SessionState& state : states) {
        EXPECT_EQ(state.phase, SessionPhase::connecting);
        EXPECT_EQ(state.cause, SessionCause::key_refused);
        EXPECT_TRUE(state.cause_detail.starts_with("401 Client Error: Unauthorized for url: ")) << state.cause_detail;
        EXPECT_TRUE(state.cause_detail.ends_with(" \u2013 Unauthorized")) << state.cause_detail;
    }
    const auto count = [&](const std::string& prefix) {
        const auto lines = log_.lines();
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    };
    // At least four passes have been refused by now, so a count of one shows that the repeats were
    // not logged.
    EXPECT_EQ(count("Error retrieving session status: 401 Client Error: Unauthorized"), 1);
    EXPECT_EQ(count(KEY_REFUSED_TEXT), 1);
    EXPECT_EQ(count("WhatsApp Session Status: "), 0);
    EXPECT_EQ(gateway_.start_requests(), 0);

    // The key is taken again: the usual rows follow; refused once more, it is
    // logged once more.
    gateway_.answer_status_json(R"({"status":"STARTING"})");
    // Waiting for this line makes sure an accepted pass lies between the two refusals. Without it
    // the 403 could follow the 401 directly and look like the same lasting refusal.
    ASSERT_TRUE(log_.wait_for_prefix("WhatsApp session is in 'starting' state.", 5000));
    gateway_.answer_status({403, R"({"message":"Forbidden"})"});
    ASSERT_TRUE(wait_until([&] { return count(KEY_REFUSED_TEXT) == 2; }));
    worker.stop();
    EXPECT_TRUE(worker.join(5s));
    // Counted again after the join, when no further pass can add a line.
    EXPECT_EQ(count(KEY_REFUSED_TEXT), 2);
}

TEST_F(WorkerLoop, not_configured_repeats_without_gateway_calls) {
    configure("YOUR_API_KEY", "brenvik", gateway_.base_url());
    StatusWorker worker(queue_, {20ms, never});
    worker.start();
    ASSERT_TRUE(collect(3));
    worker.stop();
    EXPECT_TRUE(worker.join(5s));
    EXPECT_EQ(gateway_.all_requests(), 0);
}

TEST_F(WorkerLoop, working_session_takes_the_long_sleep_until_check_now) {
    gateway_.answer_status_json(R"({"status":"WORKING"})");
    StatusWorker worker(queue_, {20ms, never});
    worker.start();
    ASSERT_TRUE(collect(1));
    // Room for about 15 passes at 20 ms each, so a single request shows that the long sleep was
    // taken.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(gateway_.status_requests(), 1);  // a 20 ms sleep would have made many passes

    worker.check_now();
    ASSERT_TRUE(collect(2));
    EXPECT_EQ(messages_, (std::vector<std::string>{"working", "working"}));
    worker.stop();
    EXPECT_TRUE(worker.join(5s));
    EXPECT_EQ(gateway_.status_requests(), 2);
}

TEST_F(WorkerLoop, check_now_during_a_pass_gives_one_more_pass_straight_after) {
    gateway_.hold_status();
    StatusWorker worker(queue_, {never, never});
    worker.start();
    ASSERT_TRUE(gateway_.wait_for_status_requests(1));
    // The worker is inside its first pass here, held at the gateway, so the call has to be
    // remembered until that pass ends. Both sleeps last an hour, so nothing else could bring the
    // second request.
    worker.check_now();
    gateway_.release_status();
    EXPECT_TRUE(gateway_.wait_for_status_requests(2));
    ASSERT_TRUE(collect(2));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(gateway_.status_requests(), 2);
    worker.stop();
    EXPECT_TRUE(worker.join(5s));
}

TEST_F(WorkerLoop, two_check_now_calls_during_one_sleep_give_exactly_one_pass) {
    StatusWorker worker(queue_, {never, never});
    // The first wake-up waits inside the sleep until both calls have been made.
    std::promise<void> woke;
    std::promise<void> go_on;
    int wakes = 0;
    worker.set_wake_hook([&] {
        // Only the first wake-up blocks. A promise can be set only once, so a later wake-up must
        // not get in here.
        if (++wakes == 1) {
            woke.set_value();
            go_on.get_future().wait();
        }
    });
    worker.start();
    ASSERT_TRUE(log_.wait_for_prefix("WhatsApp session is in 'starting' state."));
    worker.check_now();
    ASSERT_EQ(woke.get_future().wait_for(5s), std::future_status::ready);
    // The worker is still inside the hook, so this second call falls into the same sleep as the
    // first and must not earn a pass of its own.
    worker.check_now();
    go_on.set_value();
    ASSERT_TRUE(collect(2));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(gateway_.status_requests(), 2);
    worker.stop();
    EXPECT_TRUE(worker.join(5s));
}

TEST_F(WorkerLoop, stop_during_a_sleep_ends_the_thread_at_once_without_another_pass) {
    for (const char* status : {"WORKING", "STARTING"}) {
        SCOPED_TRACE(status);
        gateway_.answer_status_json(std::string(R"({"status":")") + status + R"("})");
        // The gateway and its counts are shared by both rounds, so the second round starts from a
        // count above zero.
        const int before = gateway_.status_requests();
        StatusWorker worker(queue_, {never, never});
        worker.start();
        ASSERT_TRUE(gateway_.wait_for_status_requests(before + 1));
        // Gives the worker time to get from its request into the sleep; the two statuses lead to
        // the two different sleeps.
        std::this_thread::sleep_for(50ms);
        worker.stop();
        EXPECT_FALSE(worker.is_running);
        EXPECT_TRUE(worker.join(2s));
        EXPECT_EQ(gateway_.status_requests(), before + 1);
    }
}

TEST_F(WorkerLoop, stop_during_a_pass_lets_it_finish_and_ends_without_sleeping) {
    gateway_.answer_status_json(R"({"status":"STOPPED"})");
    gateway_.hold_status();
    StatusWorker worker(queue_, {never, never});
    worker.start();
    ASSERT_TRUE(gateway_.wait_for_status_requests(1));
    // Called while the status request is held, so the rest of the pass, start request included,
    // runs after the stop.
    worker.stop();
    gateway_.release_status();
    EXPECT_TRUE(worker.join(5s));
    // The pass made its start request and told the window before ending.
    EXPECT_EQ(gateway_.start_requests(), 1);
    EXPECT_EQ(gateway_.status_requests(), 1);
    const auto told = queue_.get_nowait();
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->phase, SessionPhase::connecting);
    EXPECT_TRUE(log_.contains("Attempted to start new session."));
}

TEST_F(WorkerLoop, failed_pass_is_followed_by_the_next_one) {
    gateway_.answer_status_json(R"({"status":5})");
    StatusWorker worker(queue_, {20ms, never});
    worker.start();
    ASSERT_TRUE(gateway_.wait_for_status_requests(2));
    gateway_.answer_status_json(R"({"status":"STARTING"})");
    // Failed passes queue nothing, so the first message must come from a pass that got the new
    // answer.
    ASSERT_TRUE(collect(1));
    EXPECT_EQ(messages_[0], "connecting");
    worker.stop();
    EXPECT_TRUE(worker.join(5s));
    EXPECT_TRUE(log_.contains_prefix("Status check failed: "));
}

TEST_F(WorkerLoop, destroying_a_sleeping_worker_stops_it) {
    const auto before = std::chrono::steady_clock::now();
    {
        StatusWorker worker(queue_, {never, never});
        worker.start();
        ASSERT_TRUE(collect(1));
    }
    // stop() is not called here: leaving the block runs the destructor, which has to cut the
    // hour's sleep short.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(gateway_.status_requests(), 1);
}

}  // namespace
}  // namespace brenvik
