// Every gateway operation against answers past the bounds: an endless body,
// a body announced at 1.5 GB, JSON nested 100,000 deep. Each fails as that
// operation's ordinary failure, and the next call is served normally.
#include "app/gateway/gateway_client.h"

#include "tests/support/log_capture.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::raw_response;
using testing::RawConnection;
using testing::RawHttpServer;
using testing::TestServer;

constexpr std::size_t ENDLESS = std::size_t{256} << 20;
const std::string PHONE = "+91 98765 43210";
const std::string DATA_URL = "data:application/pdf;base64,JVBERi0=";

// What an operation gave: the text that tells its failure (a log line, the
// error record's text or the send result's text) and whether it failed.
struct Outcome {
    bool failed = false;
    std::string failure;
};

struct Operation {
    const char* name;
    // The failure's text starts with this, followed by the description.
    const char* prefix;
    std::function<Outcome(const std::string& base_url, LogCapture& log)> call;
};

// The first ERROR line with `prefix`, which the session operations log.
std::string logged(LogCapture& log, const std::string& prefix) {
    for (const auto& line : log.lines()) {
        if (line.starts_with(prefix)) {
            return line;
        }
    }
    return {};
}

template <typename Result>
Outcome logged_outcome(const Result& result, LogCapture& log, const char* prefix) {
    return {!result.has_value(), logged(log, prefix)};
}

const Operation OPERATIONS[] = {
    {"get_status", "Error retrieving session status: ",
     [](const std::string& url, LogCapture& log) {
         return logged_outcome(get_status("k", "s", url), log, "Error retrieving session status: ");
     }},
    {"start_session", "Error starting session: ",
     [](const std::string& url, LogCapture& log) {
         return logged_outcome(start_session("k", "s", url), log, "Error starting session: ");
     }},
    {"restart_session", "Error restarting session: ",
     [](const std::string& url, LogCapture& log) {
         return logged_outcome(restart_session("k", "s", url), log, "Error restarting session: ");
     }},
    {"logout", "",
     [](const std::string& url, LogCapture& log) {
         const Json record = logout("k", "s", url);
         const bool failed = record.is_object() && record.size() == 1 && record.contains("error");
         EXPECT_EQ(logged(log, "Error during logout: "),
                   failed ? "Error during logout: " + record["error"].get<std::string>() : "");
         return Outcome{failed, failed ? record["error"].get<std::string>() : ""};
     }},
    {"get_qr", "Error retrieving QR code: ",
     [](const std::string& url, LogCapture& log) {
         return logged_outcome(get_qr("k", "s", url), log, "Error retrieving QR code: ");
     }},
    {"send_text_message", "Error sending text: ",
     [](const std::string& url, LogCapture&) {
         const SendResult r = send_text_message(PHONE, "hi", "k", "s", url);
         return Outcome{r.status == 500, r.text};
     }},
    {"send_whatsapp_message", "Error sending media: ",
     [](const std::string& url, LogCapture&) {
         const SendResult r = send_whatsapp_message(PHONE, "hi", DATA_URL, "a.pdf", "k", "s", url);
         return Outcome{r.status == 500, r.text};
     }},
};

class AnswerBounds : public ::testing::TestWithParam<Operation> {
protected:
    void SetUp() override { set_gateway_timeouts(GatewayTimeouts{5000ms, 5000ms, 5000ms, 5000ms, 5000ms, 5000ms}); }
    void TearDown() override { set_gateway_timeouts(GatewayTimeouts{}); }
};

TEST_P(AnswerBounds, endless_chunked_answer_fails_at_the_bound_and_the_next_call_is_served) {
    const Operation& op = GetParam();
    std::atomic<std::size_t> sent{0};
    std::atomic<int> connections{0};
    {
        RawHttpServer server([&](RawConnection& conn) {
            if (connections++ == 0) {
                sent = conn.send_chunked_until_closed(
                    "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n",
                    std::string(16384, '['), ENDLESS);
            } else {
                conn.send(raw_response(200, "OK", "{}"));
            }
        });
        LogCapture log;
        const Outcome outcome = op.call(server.base_url(), log);
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.failure.rfind(std::string(op.prefix) + "The answer is larger than ", 0), 0u)
            << outcome.failure;
        LogCapture next_log;
        const Outcome next = op.call(server.base_url(), next_log);
        // The QR call fails on "{}" too, as an undecodable image; it did reach the server.
        EXPECT_TRUE(!next.failed || std::string(op.name) == "get_qr") << next.failure;
        EXPECT_EQ(connections, 2);
    }
    EXPECT_LT(sent, ENDLESS) << "the client went on reading";
}

TEST_P(AnswerBounds, answer_announced_at_one_and_a_half_gigabytes_fails_without_reading_it) {
    const Operation& op = GetParam();
    std::atomic<bool> done{false};
    RawHttpServer server([&](RawConnection& conn) {
        conn.send("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1500000000\r\n\r\n");
        // Sends nothing more: a client that waited for the body would hang
        // here until its time-out.
        for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(10ms);
    });
    LogCapture log;
    const Outcome outcome = op.call(server.base_url(), log);
    done = true;
    EXPECT_TRUE(outcome.failed);
    const std::string description = op.name == std::string("get_qr")
                                        ? "The answer is larger than 8388608 bytes (Content-Length: 1500000000)"
                                        : "The answer is larger than 1048576 bytes (Content-Length: 1500000000)";
    EXPECT_EQ(outcome.failure, op.prefix + description);
}

INSTANTIATE_TEST_SUITE_P(Operations, AnswerBounds, ::testing::ValuesIn(OPERATIONS),
                         [](const auto& info) { return std::string(info.param.name); });

// JSON answers nested 100,000 deep (200 KB), as a status and on its own:
// the status fails; start, restart and logout take any success answer they
// cannot read as JSON as a text answer.
TEST(DeepAnswers, session_operations_fail_on_json_nested_past_the_bound) {
    set_gateway_timeouts(GatewayTimeouts{5000ms, 5000ms, 5000ms, 5000ms, 5000ms, 5000ms});
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string body;
        std::string description;
    };
    const Case cases[] = {
        {R"({"status": )" + deep + "}", "JSON nested deeper than 64 levels (at byte 75)"},
        {deep, "JSON nested deeper than 64 levels (at byte 65)"},
    };
    for (const auto& c : cases) {
        RawHttpServer server([&](RawConnection& conn) { conn.send(raw_response(200, "OK", c.body)); });
        for (const auto& op : OPERATIONS) {
            if (std::string(op.name).starts_with("send") || op.name == std::string("get_qr")) {
                continue;  // these never read an answer as JSON
            }
            SCOPED_TRACE(std::string(op.name) + " " + c.description);
            LogCapture log;
            const Outcome outcome = op.call(server.base_url(), log);
            if (op.name == std::string("get_status")) {
                EXPECT_TRUE(outcome.failed);
                EXPECT_EQ(outcome.failure, op.prefix + c.description);
            } else {
                EXPECT_FALSE(outcome.failed);
                EXPECT_EQ(outcome.failure, "");
            }
        }
    }
    set_gateway_timeouts(GatewayTimeouts{});
}

TEST(DeepAnswers, json_nested_64_deep_is_read) {
    const std::string answer = R"({"status": )" + std::string(63, '[') + std::string(63, ']') + "}";
    RawHttpServer server([&](RawConnection& conn) { conn.send(raw_response(200, "OK", answer)); });
    LogCapture log;
    const auto status = get_status("k", "s", server.base_url());
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->dump().size(), std::string(R"({"status":)").size() + 126 + 1);
}

// The description of an error status quotes the gateway's reason phrase;
// what the caller logs of it is cut.
TEST(LongReasonPhrase, is_cut_in_the_failure_texts) {
    const std::string reason(50000, 'r');
    RawHttpServer server([&](RawConnection& conn) { conn.send(raw_response(503, reason, "{}")); });
    const std::string cut_reason = std::string(2000 - std::string("503 Server Error: ").size(), 'r');
    LogCapture log;
    EXPECT_FALSE(get_status("k", "s", server.base_url()));
    const std::string line = logged(log, "Error retrieving session status: ");
    EXPECT_EQ(line.rfind("Error retrieving session status: 503 Server Error: " + cut_reason + "\xE2\x80\xA6 (cut, ", 0),
              0u)
        << line.substr(0, 100);
    const SendResult sent = send_text_message(PHONE, "hi", "k", "s", server.base_url());
    EXPECT_EQ(sent.status, 503);
    EXPECT_EQ(sent.text.rfind("Error sending text: 503 Server Error: " + cut_reason + "\xE2\x80\xA6 (cut, ", 0), 0u);
    EXPECT_LT(sent.text.size(), 2100u);
}

}  // namespace
}  // namespace brenvik
