// The outbox: a recipient whose send surely did not go out is retried by
// itself on its schedule (a moved clock, no waiting through minutes), at
// once when the session is found working, across a restart and in order;
// refusals and unknown outcomes stay for the person.
#include "app/history/outbox.h"
#include "app/dispatch/retry_rule.h"
#include "tests/history/history_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using history::SendState;
using testing::write_file;

// Checks which failed sends are retried, when, and what ends the retrying. Tables of results and
// delays test the rule by itself; the OutboxTest cases then drop message files on a running
// service and count the requests that reach a test gateway. The service's clock stands still until
// a test moves it, and a 5 ms heartbeat finds what has come due. A test therefore sets the
// gateway's status before it moves the clock or reports the session working, since either can let
// a retry out at once.
constexpr std::int64_t MINUTE = history::MINUTE_MS;

TEST(RetryRule, only_sends_that_surely_did_not_go_out_are_retried) {
    // No kind of failure is given here, so status, text and the third field decide. Status 500
    // goes both ways: a failed connection is retried, an "Internal Server Error" is not. The last
    // two rows set the third field, which rules out a retry even for a 503.
    struct Case {
        SendResult result;
        bool retried;
    };
    const Case cases[] = {
        {{503, "Error sending text: 503 Server Error: Service Unavailable for url: x"}, true},
        {{502, "Error sending text: 502 Server Error: Bad Gateway for url: x"}, true},
        {{504, "Error sending media: 504 Server Error: Gateway Timeout for url: x"}, true},
        {{422, "Error sending text: 422 Client Error: Unprocessable Entity for url: x"}, true},
        {{500, "Error sending text: Failed to connect to 127.0.0.1 port 9: Couldn't connect to server"}, true},
        {{500, "Error sending text: Could not resolve host: gateway.invalid"}, true},
        {{500, "Error sending text: SSL certificate problem: self-signed certificate"}, true},
        {{400, "Invalid phone number format."}, false},
        {{400, "Error sending text: 400 Client Error: Bad Request for url: x"}, false},
        {{401, "Error sending text: 401 Client Error: Unauthorized for url: x"}, false},
        {{403, "Error sending text: 403 Client Error: Forbidden for url: x"}, false},
        {{404, "Error sending text: 404 Client Error: Not Found for url: x"}, false},
        {{413, "Error sending media: the document is larger than 2000000000 bytes"}, false},
        {{500, "Error sending text: 500 Server Error: Internal Server Error for url: x"}, false},
        {{500, "Error sending media: Request body: document changed during sending: /d.pdf"}, false},
        {{500, "Error sending text: Read timed out: no data for 30000 ms from x", true}, false},
        {{503, "Error sending text: 503 Server Error", true}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(surely_not_sent(c.result), c.retried) << c.result.status << " " << c.result.text;
    }
}

// As the gateway client reports them: the kind of failure decides, so a 422
// that names no session state (a session name the gateway does not serve) is
// a refusal, and 502-504 are read from the refusal's status.
TEST(RetryRule, a_classified_failure_is_retried_only_when_it_surely_did_not_go_out) {
    using F = GatewayFailure;
    // With a kind given, the same status can go either way: a 422 is retried as not_working but
    // not as refused, and a 500 is retried as unreachable but not as too_large.
    struct Case {
        SendResult result;
        bool retried;
    };
    const Case cases[] = {
        {{500, "Error sending text: Failed to connect", false, F::unreachable}, true},
        {{422, "Error sending text: 422 – Session status is not as expected", false, F::not_working}, true},
        {{503, "Error sending text: 503 Server Error", false, F::refused}, true},
        {{502, "Error sending text: 502 Server Error", false, F::refused}, true},
        {{504, "Error sending text: 504 Server Error", false, F::refused}, true},
        {{422, "Error sending text: 422 – WAHA Core support only 'default' session", false, F::refused}, false},
        {{500, "Error sending media: 500 – the gateway refused the request as too large", false, F::too_large}, false},
        {{401, "Error sending text: 401 Client Error", false, F::key_refused}, false},
        {{400, "Invalid phone number format.", false, F::invalid}, false},
        {{500, "Error sending media: Request body: document changed", false, F::document_failed}, false},
        {{500, "Error sending text: Read timed out", true, F::outcome_unknown}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(surely_not_sent(c.result), c.retried) << failure_name(c.result.failure) << " " << c.result.text;
    }
}

TEST(RetryRule, the_schedule_is_one_two_five_ten_thirty_minutes_then_hourly) {
    // The index is the number of retries already made, so 0 gives the wait after the first
    // failure. Each wait runs from the latest failure, which puts the retries at minutes 1, 3, 8,
    // 18 and 48.
    const std::int64_t expected[] = {1, 2, 5, 10, 30, 60, 60, 60};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(history::retry_delay_ms(k), expected[k] * MINUTE) << k;
    }
}

class OutboxTest : public testing::HistoryTest {
protected:
    void start(std::int64_t at = T0) {
        // The time is set before the service starts, because a starting service may already find
        // retries due; the restart test relies on this.
        now->store(at);
        history::HistoryOptions options;
        options.clock = [n = now] { return n->load(); };
        options.heartbeat = std::chrono::milliseconds(5);  // how often due retries are looked for
        options.retry_pause = std::chrono::milliseconds(0);
        // Read only here, so a test that changes the setting must do so before start().
        options.retry_failed = retry_failed;
        start_service(options);
    }
    void move_to(std::int64_t at) { now->store(at); }

    // The file's name is also its message text, so sent_texts() shows which file each request came
    // from.
    std::string drop(const std::string& name) {
        return run(name, "<r><MOBILE>9876543210</MOBILE><TEXT>" + name + "</TEXT></r>");
    }
    // Passing no moment to retries_due lists every entry, including those not yet due, so an empty
    // result means that nothing is waiting at all. It opens the journal itself and so also works
    // once the service is stopped.
    std::vector<history::Journal::Retry> outbox() {
        if (service) {
            EXPECT_TRUE(service->wait_idle(std::chrono::seconds(10)));  // the road's writes are in
        }
        return history::Journal::open(journal_path()).journal->retries_due(std::nullopt);
    }
    // Waits for the gateway to have had `count` requests and the service to be idle.
    void expect_requests(std::size_t count) {
        // The count is the total since the test began, not since the last call. This wait ends as
        // soon as the count is reached, so the later look, some ten heartbeats on, is what catches
        // a request too many.
        EXPECT_TRUE(gateway.wait_for_requests(count, std::chrono::seconds(10))) << count;
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
        // A few more looks: nothing more comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
        EXPECT_EQ(gateway.requests().size(), count);
    }
    std::vector<std::string> sent_texts() {
        std::vector<std::string> out;
        for (const auto& r : gateway.requests()) {
            out.push_back(r.json()["text"].get<std::string>());
        }
        return out;
    }

    static constexpr std::int64_t T0 = 1'800'000'000'000;
    // Shared with the function handed to the service, so move_to takes effect while the service
    // runs.
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(T0);
    std::optional<bool> retry_failed = true;
};

TEST_F(OutboxTest, a_503_is_retried_after_one_two_and_five_minutes_and_goes_out_once) {
    start();
    gateway.status = 503;
    drop("inv.xml");
    expect_requests(1);
    ASSERT_EQ(outbox().size(), 1u);
    EXPECT_EQ(outbox()[0].next_at, T0 + 1 * MINUTE);
    auto first = rows();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].state, SendState::failed);
    EXPECT_EQ(first[0].retry_at, T0 + 1 * MINUTE) << "History: will retry at ...";

    move_to(T0 + MINUTE - 1);
    expect_requests(1);  // not before its time
    move_to(T0 + 1 * MINUTE);
    expect_requests(2);
    // The first retry failed at minute 1 and the next wait is two minutes, hence minute 3; five
    // more minutes give minute 8 below.
    EXPECT_EQ(outbox()[0].next_at, T0 + 3 * MINUTE);
    move_to(T0 + 3 * MINUTE);
    expect_requests(3);
    gateway.status = 201;
    move_to(T0 + 8 * MINUTE);
    expect_requests(4);
    EXPECT_TRUE(outbox().empty());
    // Hours later the count is still four: the delivery took the entry out, so no later time can
    // bring it back.
    move_to(T0 + 5 * 60 * MINUTE);
    expect_requests(4);

    const auto all = rows();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].state, SendState::failed);
    // The delivery is marked on the first attempt, the one the person saw fail.
    EXPECT_TRUE(all[0].resolved_at) << "the retry delivered it";
    EXPECT_FALSE(all[0].retry_at);
    for (int k = 1; k < 4; ++k) {
        EXPECT_EQ(all[k].origin, "retry");
        // Each retry points to the first attempt, not to the retry before it, so one id finds the
        // whole message.
        EXPECT_EQ(all[k].resend_of, all[0].attempt_id) << "each retry a new attempt of the same message";
    }
    EXPECT_EQ(all[3].state, SendState::sent);
}

TEST_F(OutboxTest, a_refusal_and_an_unknown_outcome_are_never_retried) {
    start();
    gateway.status = 400;
    drop("refused.xml");
    expect_requests(1);
    EXPECT_TRUE(outbox().empty());

    // The request went out whole and no answer came.
    const auto previous = gateway_timeouts();
    auto timeouts = previous;
    // Keeps the wait for the held answer short.
    timeouts.send = std::chrono::milliseconds(200);
    set_gateway_timeouts(timeouts);
    // A 503 that arrived would be retried. Held back past the timeout it never reaches the sender,
    // so the outcome is unknown and a second send could be a duplicate.
    gateway.status = 503;
    gateway.hold();
    drop("no-answer.xml");
    gateway.release();
    // The timeouts are not part of the fixture, so they are put back by hand.
    set_gateway_timeouts(previous);
    EXPECT_TRUE(outbox().empty());
    EXPECT_EQ(rows().back().state, SendState::unknown);
    // Tries both things that set off a retry, a day gone by and a working session. The total stays
    // at two: the refused request and the unanswered one.
    move_to(T0 + 24 * 60 * MINUTE);
    service->session_working();
    expect_requests(2);
}

TEST_F(OutboxTest, the_gateway_down_then_up_sends_right_after_the_pass_that_finds_the_session_working) {
    start();
    // Started and stopped again to get an address where nothing listens, so that the connection
    // itself fails.
    testing::TestServer closed;
    closed.start();
    const std::string down = closed.base_url();
    closed.stop();
    Config().set({"whatsapp", "base_url"}, down);
    drop("while-down.xml");
    ASSERT_EQ(outbox().size(), 1u);
    EXPECT_TRUE(gateway.requests().empty());

    Config().set({"whatsapp", "base_url"}, gateway.base_url());
    // The entry is not due before T0 + 1 minute and the clock still shows T0, so a working session
    // overrides the schedule.
    service->session_working();  // no minute has passed
    expect_requests(1);
    EXPECT_TRUE(outbox().empty());
    // A second pass finds the outbox empty and sends nothing.
    service->session_working();
    expect_requests(1);
}

TEST_F(OutboxTest, retries_survive_a_restart_and_keep_the_files_order) {
    start();
    gateway.status = 503;
    drop("a-first.xml");
    drop("b-second.xml");
    expect_requests(2);
    stop_service();

    gateway.status = 201;
    // Both entries came due at T0 + 1 minute, while no service ran. The new one finds them in the
    // journal and sends them without a further move of the clock.
    start(T0 + 2 * MINUTE);
    expect_requests(4);
    // The first two are the refused sends, the last two the retries. Both entries have the same
    // due time, so that time alone would not settle their order.
    EXPECT_EQ(sent_texts(), (std::vector<std::string>{"a-first.xml", "b-second.xml", "a-first.xml", "b-second.xml"}));
    EXPECT_TRUE(outbox().empty());
}

TEST_F(OutboxTest, after_twenty_four_hours_of_retries_the_row_stays_failed_and_says_so) {
    start();
    gateway.status = 503;
    drop("never.xml");
    expect_requests(1);
    std::size_t requests = 1;
    for (auto due = outbox(); !due.empty(); due = outbox()) {
        // No retry is ever planned past the limit.
        ASSERT_LE(due[0].next_at - T0, history::GIVE_UP_AFTER_MS);
        move_to(due[0].next_at);
        expect_requests(++requests);
    }
    // 1, 3, 8, 18 and 48 minutes, then hourly until 23 h 48 min.
    EXPECT_EQ(requests, 1u + 5u + 23u);
    const auto last = rows().back();
    EXPECT_EQ(last.state, SendState::failed);
    EXPECT_NE(last.reason.find("(gave up after 24 h)"), std::string::npos) << last.reason;
    EXPECT_FALSE(last.retry_at);
    EXPECT_TRUE(log->contains("Retrying the send to 9876543210 gave up after 24 h; it stays failed."));
}

TEST_F(OutboxTest, a_retry_after_a_manual_resend_that_went_out_sends_nothing) {
    start();
    gateway.status = 503;
    drop("raced.xml");
    expect_requests(1);
    gateway.status = 201;
    service->resend({rows()[0]});
    expect_requests(2);
    EXPECT_TRUE(outbox().empty()) << "the resend took it out";
    // Even with the entry still there (the resend's record and the outbox
    // are separate writes), the retry looks at the journal first.
    auto journal = history::Journal::open(journal_path()).journal;
    history::Journal::Retry stale;
    // Rebuilds the entry as the first failure would have left it: the key is that attempt's id,
    // and a due time of T0 makes it due now.
    stale.key = rows()[0].attempt_id;
    stale.file_id = rows()[0].file_id;
    stale.number = "9876543210";
    stale.first_failed_at = T0;
    stale.next_at = T0;
    journal->put_retry(stale);
    service->session_working();
    // Still two, the failed send and the resend: the entry alone is not enough to send.
    expect_requests(2);
    EXPECT_TRUE(log->contains("Already taken up, not sent again: " + rows()[0].path));
}

TEST_F(OutboxTest, a_file_changed_since_it_was_detected_is_not_retried) {
    start();
    gateway.status = 503;
    const auto path = drop("changed.xml");
    expect_requests(1);
    // Path and number stay the same and only the text differs, so it is the content that gives the
    // change away.
    write_file(path, "<r><MOBILE>9876543210</MOBILE><TEXT>another text</TEXT></r>");
    // The gateway would accept a send now, so the unchanged count below is due to the file and not
    // to another refusal.
    gateway.status = 201;
    move_to(T0 + MINUTE);
    expect_requests(1);
    // The entry is dropped rather than put off, and the last row tells the person why.
    EXPECT_TRUE(outbox().empty());
    EXPECT_NE(rows().back().reason.find("changed or is gone"), std::string::npos);
}

TEST_F(OutboxTest, the_setting_turns_retries_off) {
    retry_failed = false;
    start();
    gateway.status = 503;
    drop("off.xml");
    expect_requests(1);
    // With the setting off the failure is not entered at all; an entry merely waiting would show
    // up here.
    EXPECT_TRUE(outbox().empty());
}

}  // namespace
}  // namespace brenvik
