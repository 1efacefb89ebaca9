/*
 * Runs the status worker for single passes against an in-process gateway and checks the phase it
 * queues, the lines it logs and the requests it makes. A test sets the config and the canned
 * answers first, then calls run_one_pass(), which waits for a state, or for a log prefix where no
 * state is expected, stops the worker and hands back what was collected. The folder watcher
 * belongs to the process, so tests that start one also stop it. The later tests feed oversized and
 * deeply nested answers and check where logged text is cut.
 */
#include "app/dispatch/folder_watcher.h"
#include "tests/supervision/worker_fixture.h"
#include "tests/support/log_levels.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <gmock/gmock.h>

namespace brenvik {
namespace {

using testing::CannedAnswer;
using testing::TempDir;

class StatusRows : public testing::WorkerTest {};

const std::string not_configured = "API Key, Session, or Base URL is not configured. Please set them in settings.";

// The config alone decides this row: the zero at the end covers every path, since the gateway
// counts requests before routing them. The phase is 'connecting', as for a starting session, so
// the log line is what tells the two apart here.
TEST_F(StatusRows, missing_credentials_are_reported_without_asking_the_gateway) {
    struct Case {
        const char* name;
        Json api_key;
        Json session;
    };
    // Empty and absent members are different inputs: configure() writes "" into config.json but
    // leaves a null member out.
    const Case cases[] = {
        {"new installation", "", ""},         {"no api key", "", "brenvik"},
        {"no session", "secret-key", ""},     {"placeholder key", "YOUR_API_KEY", "brenvik"},
        {"members absent", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configure(c.api_key, c.session, gateway_.base_url());
        const auto pass = run_one_pass();
        EXPECT_EQ(pass.messages, std::vector<std::string>{"connecting"});
        EXPECT_TRUE(has_line(pass.log, not_configured));
        EXPECT_FALSE(has_prefix(pass.log, "WhatsApp Session Status"));
    }
    EXPECT_EQ(gateway_.all_requests(), 0);
}

TEST_F(StatusRows, working_session_starts_the_watcher_when_it_is_not_active) {
    TempDir watched;
    // The phase is 'working' in both rounds, because it describes the session and not the watcher.
    for (const bool folder_exists : {true, false}) {
        SCOPED_TRACE(folder_exists ? "watch folder exists" : "watch folder missing");
        configure("secret-key", gateway_.session(), gateway_.base_url(),
                  folder_exists ? watched.path().string() : (watched / "missing").string());
        gateway_.answer_status_json(R"({"name":"brenvik","status":"WORKING"})");
        const auto pass = run_one_pass();
        EXPECT_EQ(pass.messages, std::vector<std::string>{"working"});
        EXPECT_TRUE(has_line(pass.log, "WhatsApp Session Status: working"));
        // A watcher that found no folder to watch is never said to have started.
        EXPECT_EQ(has_line(pass.log, "File watcher started in background thread."), folder_exists);
        ASSERT_EQ(pass.states.size(), 1u);
        EXPECT_EQ(pass.states[0].watched_folders, folder_exists ? 1 : 0);
        EXPECT_EQ(watcher_active(), folder_exists);
        // The watcher outlives the worker that started it. Left running, it would still be active
        // in the second round, where watcher_active() has to be false.
        stop_watch_directory();
    }
    EXPECT_EQ(gateway_.start_requests() + gateway_.logout_requests() + gateway_.qr_requests(), 0);
}

TEST_F(StatusRows, working_session_leaves_an_active_watcher_alone) {
    TempDir watched;
    configure("secret-key", gateway_.session(), gateway_.base_url(), watched.path().string());
    // Active beforehand, so a missing start line shows that the pass did not start it again. The
    // status is in lower case here and in upper case in the test above, and both must lead to the
    // same row.
    start_watch_directory();
    ASSERT_TRUE(watcher_active());
    gateway_.answer_status_json(R"({"status":"working"})");
    const auto pass = run_one_pass();
    EXPECT_EQ(pass.messages, std::vector<std::string>{"working"});
    EXPECT_TRUE(has_line(pass.log, "WhatsApp Session Status: working"));
    EXPECT_FALSE(has_line(pass.log, "File watcher started in background thread."));
    EXPECT_TRUE(watcher_active());
    stop_watch_directory();
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

TEST_F(StatusRows, pairing_request_sends_the_qr_image_as_it_came) {
    // Width and height differ and the one black pixel sits at (3, 4), so an image scaled, turned
    // or mirrored on its way would fail the checks on size or pixels.
    QImage qr(33, 21, QImage::Format_RGB32);
    qr.fill(Qt::white);
    qr.setPixel(3, 4, qRgb(0, 0, 0));
    // Sent as BMP: the worker passes on whatever image it could read.
    const auto bmp = encoded(qr, "BMP");
    gateway_.answer_qr({200, bmp.toStdString(), "image/bmp"});
    // Lowered, the three spellings become two, 'scan_qr_code' and 'scanqr', and both have to lead
    // to pairing.
    for (const char* status : {"SCAN_QR_CODE", "ScanQr", "scanqr"}) {
        SCOPED_TRACE(status);
        gateway_.answer_status_json(std::string(R"({"status":")") + status + R"("})");
        const auto pass = run_one_pass();
        ASSERT_EQ(pass.states.size(), 1u);
        ASSERT_EQ(pass.states[0].phase, SessionPhase::pairing);
        const QImage& shown = pass.states[0].qr;
        ASSERT_FALSE(shown.isNull());
        EXPECT_EQ(shown.size(), qr.size());
        EXPECT_EQ(shown.pixel(3, 4), qRgb(0, 0, 0));
        EXPECT_EQ(shown.pixel(4, 4), qRgb(255, 255, 255));
        EXPECT_EQ(pass.states[0].cause, SessionCause::none);
        EXPECT_TRUE(in_order(pass.log, {"WhatsApp Session Status: " + QString(status).toLower().toStdString(),
                                        "QR code retrieved and sent for display."}));
    }
    EXPECT_EQ(gateway_.qr_requests(), 3);
}

TEST_F(StatusRows, pairing_request_without_a_qr_image_says_scan) {
    gateway_.answer_status_json(R"({"status":"SCAN_QR_CODE"})");
    // Two ways to have no image: a 404, and a 200 whose body cannot be read as a picture. A
    // success status alone is not enough for the pairing phase.
    for (const CannedAnswer& qr : {CannedAnswer{404, "{}"}, CannedAnswer{200, R"({"qr":"x"})"}}) {
        gateway_.answer_qr(qr);
        const auto pass = run_one_pass();
        EXPECT_EQ(pass.messages, std::vector<std::string>{"scan"});
        EXPECT_TRUE(
            in_order(pass.log, {"WhatsApp Session Status: scan_qr_code", "Failed to retrieve QR code from API."}));
    }
}

TEST_F(StatusRows, starting_session_shows_connecting_and_requests_nothing) {
    gateway_.answer_status_json(R"({"status":"STARTING"})");
    const auto pass = run_one_pass();
    EXPECT_EQ(pass.messages, std::vector<std::string>{"connecting"});
    EXPECT_TRUE(in_order(pass.log, {"WhatsApp Session Status: starting", "WhatsApp session is in 'starting' state."}));
    EXPECT_EQ(gateway_.all_requests(), 1);
}

TEST_F(StatusRows, failed_session_is_logged_out_and_the_answer_logged_in_full) {
    gateway_.answer_status_json(R"({"status":"FAILED"})");
    struct Case {
        CannedAnswer logout;
        std::string logged;
    };
    // The first answer has spaces between its members and the logged line has none: the log shows
    // the parsed answer written out again, with the members in the order they came. For the 500
    // only the opening of an error object is compared.
    const Case cases[] = {
        {{201, R"({"result": "ok", "name": "brenvik", "n": [1, 2]})"},
         R"(Logout attempt response: {"result":"ok","name":"brenvik","n":[1,2]})"},
        {{500, "boom"}, R"(Logout attempt response: {"error":")"},
    };
    for (const auto& c : cases) {
        gateway_.answer_logout(c.logout);
        const auto pass = run_one_pass();
        EXPECT_EQ(pass.messages, std::vector<std::string>{"failed"});
        EXPECT_TRUE(in_order(pass.log, {"WhatsApp Session Status: failed",
                                        "WhatsApp session reported 'failed'. Attempting to log out and restart..."}));
        EXPECT_TRUE(has_prefix(pass.log, c.logged)) << ::testing::PrintToString(pass.log);
    }
    // One logout per pass and no start: the start request belongs to the row for other states,
    // tested below.
    EXPECT_EQ(gateway_.logout_requests(), 2);
    EXPECT_EQ(gateway_.start_requests(), 0);
}

TEST_F(StatusRows, any_other_state_requests_a_start) {
    struct Case {
        std::string status_body;
        std::string status;
    };
    // Only the status member of a JSON object counts. The third body has WORKING inside an array
    // and the fourth is a bare string, so both read as 'unknown', like the object without a
    // status.
    const Case cases[] = {
        {R"({"status":"STOPPED"})", "stopped"},
        {R"({"name":"brenvik"})", "unknown"},
        {R"([{"status":"WORKING"}])", "unknown"},
        {R"("WORKING")", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status_body);
        gateway_.answer_status_json(c.status_body);
        const auto pass = run_one_pass();
        EXPECT_EQ(pass.messages, std::vector<std::string>{"connecting"});
        EXPECT_TRUE(
            in_order(pass.log, {"WhatsApp Session Status: " + c.status,
                                "Unexpected WhatsApp status: '" + c.status + "'. Attempting to start session...",
                                "Attempted to start new session."}));
    }
    EXPECT_EQ(gateway_.start_requests(), 4);
}

TEST_F(StatusRows, start_answered_with_an_empty_value_counts_as_not_started) {
    gateway_.answer_status_json(R"({"status":"STOPPED"})");
    struct Case {
        CannedAnswer start;
        bool started;
    };
    // A success code is not enough: a body that parses to an empty, false or zero value counts as
    // not started, while one that is not JSON, the empty body included, counts as started. Only
    // the outermost value matters: [0] is a list with one element and counts as started, 0 alone
    // does not.
    const Case cases[] = {
        {{201, "{}"}, false}, {{201, "[]"}, false},        {{201, "null"}, false}, {{201, "false"}, false},
        {{201, "0"}, false},  {{201, R"("")"}, false},     {{500, "{}"}, false},   {{201, "not json"}, true},
        {{201, ""}, true},    {{201, R"({"a":1})"}, true}, {{201, "[0]"}, true},   {{201, "true"}, true},
        {{201, "7"}, true},   {{201, R"("ok")"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start.body + " " + std::to_string(c.start.status));
        gateway_.answer_start(c.start);
        const auto pass = run_one_pass();
        EXPECT_EQ(pass.messages, std::vector<std::string>{"connecting"});
        EXPECT_EQ(has_line(pass.log, "Attempted to start new session."), c.started);
        // Together with the line above this demands exactly one of the two messages in each case.
        EXPECT_EQ(has_line(pass.log, "Failed to initiate new session."), !c.started);
    }
}

TEST_F(StatusRows, unreachable_gateway_takes_the_unknown_row_and_an_empty_base_url_is_not_configured) {
    // Counts on nothing listening on loopback port 1. The failed status call reads as 'unknown',
    // and the pass still goes on to the start request, which fails in the same way.
    configure("secret-key", gateway_.session(), "http://127.0.0.1:1/api/");
    auto pass = run_one_pass();
    EXPECT_EQ(pass.messages, std::vector<std::string>{"connecting"});
    EXPECT_TRUE(in_order(pass.log, {"WhatsApp Session Status: unknown",
                                    "Unexpected WhatsApp status: 'unknown'. Attempting to start session...",
                                    "Failed to initiate new session."}));
    // An empty base URL has no gateway to ask: the settings are incomplete.
    configure("secret-key", gateway_.session(), "");
    pass = run_one_pass();
    EXPECT_EQ(pass.messages, std::vector<std::string>{"connecting"});
    EXPECT_TRUE(has_line(pass.log, not_configured));
    EXPECT_FALSE(has_prefix(pass.log, "WhatsApp Session Status"));
    EXPECT_EQ(gateway_.all_requests(), 0);
}

TEST_F(StatusRows, status_that_is_not_text_ends_only_that_pass) {
    // A null status differs from an absent one: absent reads as 'unknown' and requests a start,
    // while null, a number or an object ends the pass before a state is queued.
    for (const char* body : {R"({"status":5})", R"({"status":null})", R"({"status":{"x":"WORKING"}})"}) {
        SCOPED_TRACE(body);
        gateway_.answer_status_json(body);
        // With no state to wait for, the log has to be watched instead; without a prefix
        // run_one_pass() would wait out its twenty seconds and fail.
        const auto pass = run_one_pass("Status check failed: ");
        EXPECT_TRUE(pass.messages.empty());
        EXPECT_FALSE(has_prefix(pass.log, "WhatsApp Session Status"));
        EXPECT_TRUE(has_prefix(pass.log, "Status check failed: the gateway's session status is not text: "));
    }
    EXPECT_EQ(gateway_.start_requests() + gateway_.logout_requests(), 0);
}

// ---- answers past the bounds -----------------------------------------------

const std::string ELLIPSIS = "\xE2\x80\xA6";

// Longest line of a pass; the cut gateway text plus the program's own words.
std::size_t longest(const std::vector<std::string>& lines) {
    // size() counts bytes, so the ellipsis in a cut line adds three.
    std::size_t n = 0;
    for (const auto& line : lines) n = std::max(n, line.size());
    return n;
}

TEST_F(StatusRows, long_status_text_is_cut_in_both_of_its_lines) {
    const std::string status(900000, 's');  // within the 1 MiB answer bound
    gateway_.answer_status_json(R"({"status":")" + status + R"("})");
    const auto pass = run_one_pass();
    EXPECT_EQ(pass.messages, std::vector<std::string>{"connecting"});
    // The cut text takes 2000 + 3 + 25 = 2028 bytes. The longer of the two lines puts 29 bytes
    // before it and 33 after it, 2090 in all, just under the limit of 2100 below.
    const std::string cut = std::string(2000, 's') + ELLIPSIS + " (cut, 900000 characters)";
    EXPECT_TRUE(in_order(pass.log, {"WhatsApp Session Status: " + cut,
                                    "Unexpected WhatsApp status: '" + cut + "'. Attempting to start session..."}));
    EXPECT_LT(longest(pass.log), 2100u);
    EXPECT_EQ(gateway_.start_requests(), 1);
}

TEST_F(StatusRows, twenty_megabyte_status_fails_the_status_call_and_logs_no_more_than_a_line) {
    // The JSON around the text adds 11 bytes before it and 2 after it, which gives the
    // Content-Length of 20000013 in the expected line.
    gateway_.answer_status_json(R"({"status":")" + std::string(20'000'000, 's') + R"("})");
    const auto pass = run_one_pass();
    EXPECT_EQ(pass.messages, std::vector<std::string>{"connecting"});
    EXPECT_TRUE(in_order(pass.log, {"Error retrieving session status: The answer is larger than 1048576 bytes "
                                    "(Content-Length: 20000013)",
                                    "WhatsApp Session Status: unknown"}));
    EXPECT_LT(longest(pass.log), 2100u);
}

// Logging such a status (or the logout answer) wrote it out recursively, one
// stack frame per level, which ended the process.
TEST_F(StatusRows, status_or_logout_answer_nested_100000_deep_ends_nothing) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The object is level 1, and its text before the first bracket is 11 bytes long. The 64th
    // bracket opens level 65, one too many, and stands at byte 11 + 64 = 75.
    gateway_.answer_status_json(R"({"status": )" + deep + "}");
    auto pass = run_one_pass();
    EXPECT_TRUE(in_order(pass.log, {"Error retrieving session status: JSON nested deeper than 64 levels (at byte 75)",
                                    "WhatsApp Session Status: unknown"}));

    gateway_.answer_status_json(R"({"status":"FAILED"})");
    gateway_.answer_logout({200, deep});
    pass = run_one_pass();
    EXPECT_EQ(pass.messages, std::vector<std::string>{"failed"});
    // A logout answer that is not JSON is a success; its start is logged.
    EXPECT_TRUE(has_line(pass.log, R"(Logout attempt response: {"answer":")" + std::string(500, '[') + R"("})"))
        << ::testing::PrintToString(pass.log);
}

TEST_F(StatusRows, large_answers_written_into_a_line_are_cut) {
    const std::string big(900000, 'x');
    // The log shows the status object as JSON: 11 characters up to the start of the value, 900000
    // x's and 2 closing characters make 900013. Of the 2000 that are kept, 11 are that opening,
    // which leaves 1989 x's.
    gateway_.answer_status_json(R"({"status":{"detail":")" + big + R"("}})");
    auto pass = run_one_pass("Status check failed: ");
    EXPECT_TRUE(has_line(pass.log, "Status check failed: the gateway's session status is not text: {\"detail\":\"" +
                                       std::string(2000 - 11, 'x') + ELLIPSIS + " (cut, 900013 characters)"));

    gateway_.answer_status_json(R"({"status":"FAILED"})");
    gateway_.answer_logout({200, R"({"detail":")" + big + R"("})"});
    pass = run_one_pass();
    EXPECT_TRUE(has_line(pass.log, "Logout attempt response: {\"detail\":\"" + std::string(2000 - 11, 'x') + ELLIPSIS +
                                       " (cut, 900013 characters)"));
    EXPECT_LT(longest(pass.log), 2100u);
}

TEST_F(StatusRows, each_row_logs_at_its_level) {
    testing::LogLevels levels;
    ASSERT_TRUE(levels.opened());
    QImage qr(21, 21, QImage::Format_RGB32);
    qr.fill(Qt::white);
    const auto png = encoded(qr, "PNG");
    struct Case {
        bool configured;
        std::string status_body;
        CannedAnswer qr;
        CannedAnswer start;
    };
    const CannedAnswer no_qr{404, "{}"};
    const CannedAnswer started{201, R"({"status":"STARTING"})"};
    // Each case adds at least one of the lines expected below. The first never reaches the
    // gateway, so its empty status body is not served. The two STOPPED cases differ only in the
    // start answer, which decides between the last two lines.
    const Case cases[] = {
        {false, "", no_qr, started},
        {true, R"({"status":"STARTING"})", no_qr, started},
        {true, R"({"status":"WORKING"})", no_qr, started},
        {true, R"({"status":"SCAN_QR_CODE"})", no_qr, started},
        {true, R"({"status":"SCAN_QR_CODE"})", {200, png.toStdString(), "image/png"}, started},
        {true, R"({"status":"FAILED"})", no_qr, started},
        {true, R"({"status":"STOPPED"})", no_qr, started},
        {true, R"({"status":"STOPPED"})", no_qr, {201, "{}"}},
    };
    TempDir watched;
    for (const auto& c : cases) {
        configure(c.configured ? "secret-key" : "", gateway_.session(), gateway_.base_url(), watched.path().string());
        gateway_.answer_status_json(c.status_body);
        gateway_.answer_qr(c.qr);
        gateway_.answer_start(c.start);
        run_one_pass();
    }
    // The WORKING case started the watcher and the later cases leave it running. It has to stop
    // before the folder object goes out of scope.
    stop_watch_directory();
    // The status and logout entries are only the beginnings of their lines, because the rest comes
    // from the gateway's answer.
    const std::pair<std::string, std::string> expected[] = {
        {not_configured, "WARNING"},
        {"WhatsApp Session Status: ", "INFO"},
        {"WhatsApp session is in 'starting' state.", "INFO"},
        {"File watcher started in background thread.", "INFO"},
        {"Failed to retrieve QR code from API.", "WARNING"},
        {"QR code retrieved and sent for display.", "INFO"},
        {"WhatsApp session reported 'failed'. Attempting to log out and restart...", "WARNING"},
        {"Logout attempt response: ", "INFO"},
        {"Unexpected WhatsApp status: 'stopped'. Attempting to start session...", "WARNING"},
        {"Attempted to start new session.", "INFO"},
        {"Failed to initiate new session.", "ERROR"},
    };
    for (const auto& [line, level] : expected) {
        EXPECT_EQ(levels.level_of(line), level) << line;
    }
}

}  // namespace
}  // namespace brenvik
