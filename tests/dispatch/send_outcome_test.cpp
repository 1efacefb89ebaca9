// A send's result line as the road logs it: a success as written, every
// failure with the failure mark at its level, and the word to the status
// worker when a failure tells of the gateway's state.
#include "app/dispatch/send_outcome.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "tests/support/log_levels.h"

#include <atomic>

namespace brenvik {
namespace {

// The marks are compared as bytes, so their size() is three in UTF-8, not one.
const std::string kTick = "\u2705";
const std::string kCross = "\u274C";

// Gives an address where nothing listens: a server is started to be given a port, the port is
// noted, and the server is gone when the inner block ends. The port has to be read inside that
// block.
std::string closed_port_url() {
    int port = 0;
    {
        testing::TestServer gone;
        gone.start();
        port = gone.port();
    }
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

class SendOutcomeTest : public testing::DispatchTest {};

TEST_F(SendOutcomeTest, each_result_class_has_its_mark_and_level) {
    struct Case {
        const char* name;
        std::string number;
        // What the gateway would answer, as against logged_status, which the line must show. They
        // differ in two cases: the unusable number is logged as 400 although the gateway stands
        // ready with 201, and the closed port is logged as 500 with no answer at all.
        int status;          // the gateway's answer
        std::string answer;  // its body
        bool dead_gateway;   // nobody listens at the base URL
        int logged_status;
        bool success;
        const char* level;
        bool asks_for_a_pass;
    };
    // Paired with the plain 422 case below: the status is the same, but only this body, which
    // tells of the session's state, should lead to a status pass.
    const std::string not_working =
        R"({"error":"Session status is not as expected. Try again later or restart the session","status":"STOPPED","expected":["WORKING"]})";
    const Case cases[] = {
        {"201 taken", "9876543210", 201, R"({"id":"m1"})", false, 201, true, "INFO", false},
        {"200 taken", "9876543210", 200, R"({"id":"m2"})", false, 200, true, "INFO", false},
        {"unusable number", "12345", 201, "{}", false, 400, false, "WARNING", false},
        {"400 refused", "9876543210", 400, R"({"message":"Invalid phone number format"})", false, 400, false, "ERROR",
         false},
        {"401 key refused", "9876543210", 401, R"({"message":"Unauthorized","statusCode":401})", false, 401, false,
         "ERROR", true},
        {"422 not working", "9876543210", 422, not_working, false, 422, false, "ERROR", true},
        {"422 other", "9876543210", 422, R"({"message":"Unprocessable Entity"})", false, 422, false, "ERROR", false},
        {"500", "9876543210", 500, R"({"message":"boom"})", false, 500, false, "ERROR", false},
        {"closed port", "9876543210", 0, "", true, 500, false, "ERROR", true},
    };
    std::atomic<int> passes_asked{0};
    set_gateway_state_listener([&] { ++passes_asked; });
    const std::string live = gateway.base_url();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogLevels levels;
        ASSERT_TRUE(levels.opened());
        // A fresh capture for each case. Both 422 cases produce the same number and status, so a
        // line left from the first could otherwise pass for the second's.
        log = std::make_unique<testing::LogCapture>();
        // Set in every case, so the dead address does not carry over into a case that follows it.
        Config().set({"whatsapp", "base_url"}, c.dead_gateway ? closed_port_url() : live);
        gateway.status = c.status;
        gateway.answer = c.answer;
        // The counter runs on through all the cases, so each one is judged by the difference.
        const int asked_before = passes_asked;
        run("n.xml", "<r><MOBILE>" + c.number + "</MOBILE><TEXT>hi</TEXT></r>");

        // The line as written: the tick, then the rest.
        const std::string rest = " Sent text to " + c.number + ": " + std::to_string(c.logged_status) + " \u2013 ";
        // The search leaves out the mark, so a line with the wrong mark is still found and
        // reported as such, not as missing.
        std::string line;
        for (const auto& l : log->lines()) {
            if (l.find(rest) != std::string::npos) {
                line = l;
            }
        }
        ASSERT_FALSE(line.empty()) << "no result line";
        const std::string mark = c.success ? kTick : kCross;
        EXPECT_EQ(line.substr(0, mark.size()), mark) << line;
        // The rest must begin right after the mark, with nothing in between.
        EXPECT_EQ(line.substr(mark.size(), rest.size()), rest) << line;
        if (c.success) {
            EXPECT_EQ(line, kTick + rest + c.answer) << "a success keeps the written line byte for byte";
        }
        EXPECT_EQ(levels.level_of(mark + rest), c.level) << line;
        EXPECT_EQ(passes_asked - asked_before, c.asks_for_a_pass ? 1 : 0);
    }
    set_gateway_state_listener(nullptr);
}

TEST(SendOutcome, the_mark_replaces_the_tick_and_keeps_the_rest) {
    const SendResult failed{500, "Error sending text: 500 Server Error", false, GatewayFailure::refused, std::nullopt};
    // The status alone makes this a failure: its GatewayFailure is none, just like that of the 201
    // below, yet 302 gets the cross and the Error level.
    const SendResult odd{302, "moved", false, GatewayFailure::none, std::nullopt};
    const SendResult sent{201, "{}", false, GatewayFailure::none, std::nullopt};
    EXPECT_EQ(result_line("text", "9876543210", failed).text,
              kCross + " Sent text to 9876543210: 500 \u2013 Error sending text: 500 Server Error");
    EXPECT_EQ(result_line("media", "9876543210", odd).text, kCross + " Sent media to 9876543210: 302 \u2013 moved");
    EXPECT_EQ(result_line("media", "9876543210", odd).level, log::Level::Error) << "outside 200-299";
    EXPECT_EQ(result_line("text", "9876543210", sent).text, kTick + " Sent text to 9876543210: 201 \u2013 {}");
    EXPECT_EQ(result_line("text", "9876543210", sent).level, log::Level::Info);
}

}  // namespace
}  // namespace brenvik
