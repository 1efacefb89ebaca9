/*
 * Runs the gateway client's session, QR and send calls against servers inside the test process and
 * checks three results of a call: the request that went out, the value that came back and the
 * lines that were logged. Tests on the fixture set a canned reply, make a client call, then
 * compare the recorded request and the captured log. Tests that depend on exact bytes on the wire,
 * such as header order, escaped paths or a truncated body, use a raw server instead. The client's
 * time-outs are shared settings that a test must shorten before it makes the call they apply to.
 */
#include "app/gateway/gateway_client.h"

#include "app/base/log.h"

#include "tests/support/log_capture.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tests/support/test_tls.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::raw_response;
using testing::RawConnection;
using testing::RawHttpServer;
using testing::TestServer;

// Encodes a solid black image in memory. The fill matters because a new QImage has uninitialised
// pixels, and the buffer has to be open for writing before save can use it as a device.
std::string png_bytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Bitwise CRC-32 in the reflected form that PNG chunks use: it starts from all ones and returns
// the complement, so empty input gives 0.
std::uint32_t crc32(std::string_view data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= static_cast<unsigned char>(ch);
        // The subtraction makes a mask without a branch: a low bit of 1 gives 0xFFFFFFFF and the
        // polynomial is applied, a low bit of 0 gives 0 and only the shift remains.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A real PNG whose header claims a huge size: what a hostile gateway might
// send to make the decoder allocate gigabytes.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    // Starting from a real 1x1 image keeps the rest of the file well formed, so only the claimed
    // dimensions disagree with the pixel data.
    std::string png = png_bytes(1, 1);
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        // PNG stores integers with the high byte first, hence the shifts 24, 16, 8, 0. A width of
        // 5000 (0x1388) is written as 00 00 13 88.
        for (int i = 0; i < 4; ++i) png[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    };
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, ...
    put32(16, width);
    put32(20, height);
    // The checksum has to be redone last, after both sizes are in place, or a decoder could reject
    // the chunk for a bad CRC before it looks at the size. It covers the chunk type and its data
    // but not the length: 4 + 13 = 17 bytes from offset 12, which ends just before offset 29.
    put32(29, crc32(std::string_view(png).substr(12, 17)));
    return png;
}

// A gateway answering every request with a canned reply and noting what
// it was asked.
class FakeGateway : public ::testing::Test {
protected:
    // One request as the server received it. A header the client did not send is stored as an
    // empty string, because that is what httplib returns for a missing one.
    struct Seen {
        std::string method, path, accept, content_type, key, body;
    };
    void SetUp() override {
        // One second per value keeps a call that gets stuck from holding up the run. Only six
        // values are listed, so a field after the sixth keeps its default.
        set_gateway_timeouts(GatewayTimeouts{1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms});
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            // Handlers run on the server's own threads, so the lock keeps two requests from
            // appending to the list at the same time.
            std::lock_guard lock(mutex);
            seen.push_back({req.method, req.path, req.get_header_value("Accept"), req.get_header_value("Content-Type"),
                            req.get_header_value("X-Api-Key"), req.body});
            res.status = reply_status;
            // An empty type means an answer with no Content-Type header at all, which set_content
            // cannot produce because it always writes one.
            if (reply_content_type.empty()) {
                res.body = reply_body;
            } else {
                res.set_content(reply_body, reply_content_type);
            }
        };
        // The pattern matches every path, so a request to a wrong path still gets the canned reply
        // and shows up as a failed path check rather than as a 404. Both handlers are registered
        // before the server starts.
        server.server().Get(".*", handler);
        server.server().Post(".*", handler);
        server.start();
    }
    // Sets the answer for the requests that follow, until the next call. Use it between client
    // calls, since the handler reads these fields while a request is being served.
    void reply(int status, std::string body, std::string content_type = "application/json") {
        reply_status = status;
        reply_body = std::move(body);
        reply_content_type = std::move(content_type);
    }
    // The address ends in a slash: expected texts append "sessions/..." to it directly.
    std::string url() const { return server.base_url(); }

    TestServer server;
    // Held by the handler while it records a request and reads the reply fields.
    std::mutex mutex;
    std::vector<Seen> seen;
    int reply_status = 200;
    std::string reply_body = "{}";
    std::string reply_content_type = "application/json";
    // Collects lines from the start of the test. Tests that make several calls create a further
    // capture for each one, so that a comparison covers the lines of that call alone.
    LogCapture log;
};

TEST_F(FakeGateway, get_status_returns_the_answer_and_logs_success) {
    reply(200, R"({"name":"default","status":"WORKING"})");
    const auto result = get_status("key-1", "default", url());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["status"], "WORKING");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Session status retrieved successfully!"});
    // An assertion rather than an expectation, because the lines below index the first element and
    // must not run on an empty list.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/sessions/default");
    EXPECT_EQ(seen[0].accept, "application/json");
    EXPECT_EQ(seen[0].key, "key-1");
}

TEST_F(FakeGateway, error_status_logs_only_the_error_line_naming_the_status_and_the_reason) {
    const std::pair<int, std::string> cases[] = {{404, "404 Client Error: Not Found for url: "},
                                                 {401, "401 Client Error: Unauthorized for url: "},
                                                 {500, "500 Server Error: Internal Server Error for url: "}};
    // The same refusal is sent to a GET and a POST operation. They differ only in the opening
    // words and the path, so the status phrase must come from shared wording: 4xx gives "Client
    // Error", 5xx gives "Server Error". The body's "x" follows an en dash as the reason.
    for (const auto& [status, description] : cases) {
        reply(status, R"({"error":"x"})");
        LogCapture fresh;
        EXPECT_FALSE(get_status("k", "default", url()).has_value());
        EXPECT_EQ(fresh.lines(), std::vector<std::string>{"Error retrieving session status: " + description + url() +
                                                          "sessions/default \u2013 x"});
        LogCapture fresh_start;
        EXPECT_FALSE(start_session("k", "default", url()).has_value());
        EXPECT_EQ(fresh_start.lines(), std::vector<std::string>{"Error starting session: " + description + url() +
                                                                "sessions/start \u2013 x"});
    }
}

// The real gateway's refusals, as it words them, in the log line and in what
// the caller learns.
TEST_F(FakeGateway, each_refusal_of_the_real_gateway_names_its_reason_and_kind) {
    // A reply to send, with the reason expected at the end of the description and the kind of
    // failure the caller should be told.
    struct Case {
        int status;
        std::string body;
        std::string reason;
        GatewayFailure failure;
    };
    // The status alone does not settle the kind. The two 422 replies differ in their bodies: the
    // one listing an expected status is not_working, the other is refused. A 500 wrapping an
    // entity.too.large exception is too_large, just like a bare 413. For the reason, "message"
    // wins over "error" in the 404, a list is joined with "; ", an exception reads "name:
    // message", and text that is not JSON has its control characters escaped and its final newline
    // dropped.
    const Case cases[] = {
        {422,
         R"({"error":"Session status is not as expected. Try again later or restart the session","session":"default","status":"STARTING","expected":["WORKING"]})",
         "Session status is not as expected. Try again later or restart the session", GatewayFailure::not_working},
        {422,
         R"({"message":"WAHA Core support only 'default' session. If you want to run more then one WhatsApp account - please get WAHA PLUS version.","statusCode":422})",
         "WAHA Core support only 'default' session. If you want to run more then one WhatsApp account - please get "
         "WAHA PLUS version.",
         GatewayFailure::refused},
        {404, R"({"statusCode":404,"message":"Session not found","error":"Not Found"})", "Session not found",
         GatewayFailure::refused},
        {500,
         R"({"statusCode":500,"timestamp":"2024-10-08T10:00:00.000Z","exception":{"message":"request entity too large","expected":60000000,"length":60000000,"limit":52428800,"type":"entity.too.large","name":"PayloadTooLargeError"}})",
         "the gateway refused the request as too large (limit 52428800 bytes)", GatewayFailure::too_large},
        {401, R"({"message":"Unauthorized","statusCode":401})", "Unauthorized", GatewayFailure::key_refused},
        {403, R"({"message":["key is wrong","key is old"]})", "key is wrong; key is old", GatewayFailure::key_refused},
        {500, R"({"statusCode":500,"exception":{"name":"Error","message":"Page crashed"}})", "Error: Page crashed",
         GatewayFailure::refused},
        {502, "<html>\r\n<h1>Bad\tGateway</h1></html>\n", "<html>\\r\\n<h1>Bad\\tGateway</h1></html>",
         GatewayFailure::refused},
        {413, "", "the gateway refused the request as too large", GatewayFailure::too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        reply(c.status, c.body);
        LogCapture fresh;
        SessionCallOutcome outcome;
        EXPECT_FALSE(restart_session("k", "default", url(), &outcome).has_value());
        // The logged line is the operation's prefix followed by the same description the caller
        // receives, so the two cannot drift apart unnoticed.
        EXPECT_EQ(fresh.lines(), std::vector<std::string>{"Error restarting session: " + outcome.description});
        EXPECT_TRUE(outcome.description.starts_with(std::to_string(c.status) + " ")) << outcome.description;
        // Checking the start and the end leaves the status phrase in the middle free, so the table
        // does not have to repeat it for each status.
        EXPECT_TRUE(outcome.description.ends_with(url() + "sessions/default/restart \u2013 " + c.reason))
            << outcome.description;
        // Comparing names instead of enum values makes a failed check print readable text.
        EXPECT_EQ(failure_name(outcome.failure), std::string(failure_name(c.failure)));
    }
    // A caller that logs the failure itself gets the same description and
    // no line.
    reply(401, R"({"message":"Unauthorized","statusCode":401})");
    LogCapture quiet;
    SessionCallOutcome outcome;
    // The outcome carries input as well as output: this flag has to be set before the call, and it
    // suppresses the line without changing the failure or the description.
    outcome.quiet = true;
    EXPECT_FALSE(get_status("k", "default", url(), &outcome).has_value());
    EXPECT_TRUE(quiet.lines().empty());
    EXPECT_EQ(outcome.failure, GatewayFailure::key_refused);
    EXPECT_TRUE(outcome.description.ends_with(" \u2013 Unauthorized")) << outcome.description;
}

TEST_F(FakeGateway, status_answer_that_is_not_json_logs_success_then_the_reader_message) {
    // Covers text that is no JSON and a body with nothing in it, sent with 200 and 201
    // respectively. Both statuses count as success, so the success line is logged first and the
    // parse error after it, and the caller still gets no value. Start, restart and logout treat
    // such bodies differently.
    for (const auto& body : {std::string("not json"), std::string()}) {
        reply(body.empty() ? 201 : 200, body, "text/plain");
        LogCapture fresh;
        EXPECT_FALSE(get_status("k", "s", url()).has_value());
        const auto& lines = fresh.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "Session status retrieved successfully!");
        EXPECT_TRUE(lines[1].starts_with("Error retrieving session status: [json.exception.parse_error")) << lines[1];
    }
}

// The real gateway answers a logout with 201 and no body at all.
TEST_F(FakeGateway, empty_or_plain_success_answer_to_start_restart_or_logout_is_a_success) {
    struct Case {
        const char* name;
        // The three operations are brought to one signature here. Logout returns plain Json, so
        // its lambda wraps the value in an optional to match the others.
        std::function<std::optional<Json>(SessionCallOutcome&)> call;
        // Logout's entry is empty because a successful logout logs nothing.
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"start",
         [&](SessionCallOutcome& o) { return start_session("k", "s", url(), &o); },
         {"Session started successfully!"}},
        {"restart",
         [&](SessionCallOutcome& o) { return restart_session("k", "s", url(), &o); },
         {"Session restarted successfully!"}},
        {"logout", [&](SessionCallOutcome& o) { return std::optional<Json>(logout("k", "s", url(), &o)); }, {}},
    };
    for (const auto& body : {std::string(), std::string("OK")}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + body);
            // The empty body goes out without a Content-Type.
            reply(201, body, body.empty() ? "" : "text/plain");
            LogCapture fresh;
            SessionCallOutcome outcome;
            const auto result = c.call(outcome);
            ASSERT_TRUE(result.has_value());
            // A body that does not parse is handed back as text under "answer": "OK" becomes
            // {"answer":"OK"}, and an empty body becomes {"answer":""}. Callers therefore get a
            // value in both cases.
            EXPECT_EQ(*result, Json({{"answer", body}}));
            EXPECT_EQ(outcome.failure, GatewayFailure::none);
            EXPECT_EQ(fresh.lines(), c.lines);
        }
    }
}

TEST_F(FakeGateway, start_session_posts_name_and_debug_config_in_order) {
    reply(201, R"({"name":"sales","status":"STARTING"})");
    const auto result = start_session("k", "sales", url());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["status"], "STARTING");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Session started successfully!"});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/sessions/start");
    EXPECT_EQ(seen[0].content_type, "application/json");
    EXPECT_EQ(seen[0].key, "k");
    // Parsing and dumping again removes differences in spacing but keeps key order, as Json
    // preserves the order of insertion. A type that sorts its keys would print "config" before
    // "name" and fail here.
    EXPECT_EQ(Json::parse(seen[0].body).dump(), R"({"name":"sales","config":{"debug":false}})");
}

TEST_F(FakeGateway, restart_session_posts_an_empty_body_to_the_session_path) {
    reply(200, R"({"ok":true})");
    ASSERT_TRUE(restart_session("k", "sales", url()).has_value());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Session restarted successfully!"});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/sessions/sales/restart");
    EXPECT_EQ(seen[0].accept, "application/json");
    // Restart names the session in the path and has no body, so it must not announce a content
    // type either.
    EXPECT_EQ(seen[0].content_type, "");
    EXPECT_EQ(seen[0].body, "");
}

TEST_F(FakeGateway, logout_returns_the_answer_or_the_error_record) {
    reply(200, "{}");
    // Logout returns Json in every case, not an optional. A failure is therefore told apart by an
    // "error" key in the result, as the second half of this test shows.
    EXPECT_EQ(logout("k", "sales", url()), Json::object());
    EXPECT_TRUE(log.lines().empty());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/sessions/logout");
    EXPECT_EQ(seen[0].content_type, "application/json");
    EXPECT_EQ(Json::parse(seen[0].body).dump(), R"({"name":"sales"})");

    reply(500, R"({"message":"boom"})");
    const Json failed = logout("k", "sales", url());
    const std::string description =
        "500 Server Error: Internal Server Error for url: " + url() + "sessions/logout \u2013 boom";
    // The returned record holds the bare description, while the log line puts "Error during
    // logout: " before it. The fixture's capture can be used for both halves because the
    // successful call above logged nothing.
    EXPECT_EQ(failed, Json({{"error", description}}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Error during logout: " + description});
}

// Only the path is compared here, since httplib splits the query off. The "format=image" part is
// checked by the tests that look at the raw request line.
TEST_F(FakeGateway, get_qr_decodes_an_image_answer) {
    reply(200, png_bytes(40, 30), "image/png");
    const auto image = get_qr("k", "sales", url());
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(40, 30));
    EXPECT_TRUE(log.lines().empty());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/sales/auth/qr");  // not under "sessions/"
    EXPECT_EQ(seen[0].accept, "image/png");
    EXPECT_EQ(seen[0].key, "k");
}

TEST_F(FakeGateway, get_qr_takes_the_warning_path_for_other_content) {
    // Long enough to show the cut at 100 characters: 31 characters of prefix, 200 of "m" and 2 to
    // close make 233, so the log keeps the prefix and 69 of the "m"s.
    const std::string json = R"({"code":"not-ready","message":")" + std::string(200, 'm') + R"("})";
    const std::pair<std::string, std::string> cases[] = {
        {"application/json", json}, {"", json}, {"text/html; charset=utf-8", "<html>IMAGE</html>"}};
    // The decision rests on the header, not on the body: JSON, a missing header and HTML whose
    // text contains "IMAGE" all take the warning path. The HTML body is shorter than 100
    // characters, so substr returns it whole.
    for (const auto& [type, body] : cases) {
        reply(200, body, type);
        LogCapture fresh;
        EXPECT_FALSE(get_qr("k", "sales", url()).has_value());
        EXPECT_EQ(fresh.lines(), std::vector<std::string>{"Received non-image content when expecting QR: 200 - " +
                                                          body.substr(0, 100)})
            << type;
    }
}

TEST_F(FakeGateway, get_qr_returns_nothing_for_an_undecodable_or_oversized_image) {
    // 5000 x 5000 is refused before decoding: it is within what Qt itself
    // would allocate, but no QR code needs it.
    const std::pair<std::string, std::string> cases[] = {{"not a png at all", "cannot be decoded"},
                                                         {png_claiming(5000, 5000), "too large (5000x5000)"},
                                                         {png_claiming(100000, 100000), "too large"}};
    // All three replies are labelled image/png, so they pass the content type check and fail at
    // the image itself. Each must leave one error line and no non-image warning.
    for (const auto& [body, reason] : cases) {
        reply(200, body, "image/png");
        LogCapture fresh;
        EXPECT_FALSE(get_qr("k", "sales", url()).has_value());
        ASSERT_EQ(fresh.lines().size(), 1u);
        EXPECT_TRUE(fresh.lines()[0].starts_with("Error retrieving QR code: ")) << fresh.lines()[0];
        EXPECT_NE(fresh.lines()[0].find(reason), std::string::npos) << fresh.lines()[0];
    }
    // A refusal without anything to say adds no reason.
    reply(404, "{}");
    LogCapture fresh;
    EXPECT_FALSE(get_qr("k", "sales", url()).has_value());
    // Compared in full to prove that the line stops at the URL, with no dash after it, when the
    // body offers no reason.
    EXPECT_EQ(fresh.lines(),
              std::vector<std::string>{"Error retrieving QR code: 404 Client Error: Not Found for url: " + url() +
                                       "sales/auth/qr?format=image"});
}

TEST(GatewayTransport, broken_image_transfer_and_untrusted_https_are_exchange_failures) {
    // Promises 5000 bytes and sends a far smaller image, so the client sees the connection end in
    // the middle of the body. The part that did arrive is a complete PNG, yet it must not be
    // accepted.
    RawHttpServer broken([](RawConnection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 5000\r\nConnection: close\r\n\r\n" +
               png_bytes(4, 4));
    });
    testing::TempDir dir;
    const auto tls = testing::make_test_tls(dir.path());
    // The server presents a certificate made for this test, which the client has no reason to
    // accept. The status call must therefore fail before the JSON answer counts.
    TestServer secure(tls.server_cert.string(), tls.server_key.string());
    secure.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"status":"WORKING"})", "application/json");
    });
    secure.start();

    LogCapture log;
    EXPECT_FALSE(get_qr("k", "s", broken.base_url()).has_value());
    EXPECT_FALSE(get_status("k", "s", secure.base_url()).has_value());
    const auto& lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("Error retrieving QR code: transfer closed")) << lines[0];
    const std::string status_start = "Error retrieving session status: ";
    // Asserted first because the next line cuts this prefix off by its length, leaving only the
    // transport's own message to classify.
    ASSERT_TRUE(lines[1].starts_with(status_start)) << lines[1];
    EXPECT_TRUE(testing::is_certificate_refusal(lines[1].substr(status_start.size()))) << lines[1];
}

// The operation's path is appended to the base as it stands, so an empty base leaves a relative
// address such as "sessions/s". No server is needed, as the calls fail for want of a scheme.
// Logout reports the same text in its result and in the log.
TEST(GatewayUrls, empty_base_url_fails_every_operation_as_a_malformed_url) {
    LogCapture log;
    EXPECT_FALSE(get_status("k", "s", "").has_value());
    EXPECT_FALSE(get_qr("k", "s", "").has_value());
    EXPECT_FALSE(start_session("k", "s", "").has_value());
    EXPECT_FALSE(restart_session("k", "s", "").has_value());
    const Json out = logout("k", "s", "");
    EXPECT_EQ(out["error"], "Invalid URL 'sessions/logout': No scheme supplied");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Error retrieving session status: Invalid URL 'sessions/s': No scheme supplied",
                               "Error retrieving QR code: Invalid URL 's/auth/qr?format=image': No scheme supplied",
                               "Error starting session: Invalid URL 'sessions/start': No scheme supplied",
                               "Error restarting session: Invalid URL 'sessions/s/restart': No scheme supplied",
                               "Error during logout: Invalid URL 'sessions/logout': No scheme supplied",
                           }));
}

TEST(GatewayUrls, session_name_stays_one_path_segment) {
    // The raw server keeps the request target as sent. A server that decodes paths would hide
    // whether "/" arrived as %2F.
    RawHttpServer server([](RawConnection& c) { c.send(raw_response(200, "OK", "{}")); });
    struct Case {
        std::string session, status_target, qr_target, restart_target;
    };
    // Characters that would end or split the segment are escaped: "/" as %2F, "?" as %3F, "#" as
    // %23, and "ü" as its two UTF-8 bytes, %C3%BC. Names made only of dots are escaped too,
    // because a client or server may resolve "/sessions/.." to "/". Dots within a longer name, as
    // in "v1.2_~-", stay as they are.
    const Case cases[] = {
        {"sales", "/sessions/sales", "/sales/auth/qr?format=image", "/sessions/sales/restart"},
        {"a/b ü", "/sessions/a%2Fb%20%C3%BC", "/a%2Fb%20%C3%BC/auth/qr?format=image",
         "/sessions/a%2Fb%20%C3%BC/restart"},
        {"..", "/sessions/%2E%2E", "/%2E%2E/auth/qr?format=image", "/sessions/%2E%2E/restart"},
        {".", "/sessions/%2E", "/%2E/auth/qr?format=image", "/sessions/%2E/restart"},
        {"x?y#z", "/sessions/x%3Fy%23z", "/x%3Fy%23z/auth/qr?format=image", "/sessions/x%3Fy%23z/restart"},
        {"v1.2_~-", "/sessions/v1.2_~-", "/v1.2_~-/auth/qr?format=image", "/sessions/v1.2_~-/restart"},
    };
    for (const auto& c : cases) {
        // Results are ignored, since only the requests matter. The order of these three calls is
        // what the index arithmetic below relies on: for case i, requests 3i, 3i + 1 and 3i + 2
        // are status, QR and restart.
        get_status("k", c.session, server.base_url());
        get_qr("k", c.session, server.base_url());
        restart_session("k", c.session, server.base_url());
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(seen[3 * i].request_line(), "GET " + cases[i].status_target + " HTTP/1.1");
        EXPECT_EQ(seen[3 * i + 1].request_line(), "GET " + cases[i].qr_target + " HTTP/1.1");
        EXPECT_EQ(seen[3 * i + 2].request_line(), "POST " + cases[i].restart_target + " HTTP/1.1");
    }
}

TEST(GatewayHeaders, each_operation_sends_exactly_its_headers_in_order) {
    RawHttpServer server([](RawConnection& c) { c.send(raw_response(200, "OK", "{}")); });
    const std::string base = server.base_url();
    struct Case {
        const char* name;
        std::function<void()> call;
        std::string request_line;
        std::vector<std::string> headers;  // after Host, without Content-Length
    };
    // Start and logout send a JSON body and so name its type, but no Accept; restart has no body
    // and sends Accept instead.
    const Case cases[] = {
        {"status",
         [&] { get_status("key-9", "s", base); },
         "GET /sessions/s HTTP/1.1",
         {"Accept: application/json", "X-Api-Key: key-9"}},
        {"qr",
         [&] { get_qr("key-9", "s", base); },
         "GET /s/auth/qr?format=image HTTP/1.1",
         {"Accept: image/png", "X-Api-Key: key-9"}},
        {"start",
         [&] { start_session("key-9", "s", base); },
         "POST /sessions/start HTTP/1.1",
         {"Content-Type: application/json", "X-Api-Key: key-9"}},
        {"restart",
         [&] { restart_session("key-9", "s", base); },
         "POST /sessions/s/restart HTTP/1.1",
         {"Accept: application/json", "X-Api-Key: key-9"}},
        {"logout",
         [&] { logout("key-9", "s", base); },
         "POST /sessions/logout HTTP/1.1",
         {"Content-Type: application/json", "X-Api-Key: key-9"}},
    };
    for (const auto& c : cases) c.call();
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].request_line(), cases[i].request_line) << cases[i].name;
        auto lines = seen[i].header_lines();
        // Host varies with the port and Content-Length with the body, so both are taken out. What
        // remains must equal the list exactly, so an extra header, such as a user agent added by
        // the transport, fails the test just as a missing or reordered one does.
        std::erase_if(lines,
                      [](const std::string& l) { return l.starts_with("Host:") || l.starts_with("Content-Length:"); });
        EXPECT_EQ(lines, cases[i].headers) << cases[i].name;
    }
}

TEST(GatewayQrContentType, header_name_in_any_case_value_must_say_image_in_lower_case) {
    const std::string png = png_bytes(8, 8);
    struct Case {
        std::string header;
        bool image;
    };
    // The name is matched without regard to case, the value with regard to it. The last entry
    // guards against a search through the raw header text, which would also find "Content-Type:
    // image" inside the longer name.
    const Case cases[] = {
        {"content-type: image/png", true},
        {"CONTENT-TYPE: image/png", true},
        {"Content-Type: application/x-image-qr", true},  // "image" anywhere in the value
        {"Content-Type: IMAGE/PNG", false},
        {"X-Content-Type: image/png", false},  // another header is no Content-Type
    };
    for (const auto& c : cases) {
        // A new server for each case, because the header is part of its answer. The PNG is valid
        // every time, so the header alone decides the result.
        RawHttpServer server([&](RawConnection& conn) { conn.send(raw_response(200, "OK", png, {c.header})); });
        LogCapture log;
        const auto image = get_qr("k", "s", server.base_url());
        EXPECT_EQ(image.has_value(), c.image) << c.header;
        if (c.image) {
            EXPECT_TRUE(log.lines().empty()) << c.header;
        } else {
            ASSERT_EQ(log.lines().size(), 1u) << c.header;
            // The body logged here is the PNG itself. Its first byte, 0x89, is not valid UTF-8 and
            // appears as the replacement character U+FFFD, whose bytes are EF BF BD, followed by
            // "PNG".
            EXPECT_TRUE(
                log.lines()[0].starts_with("Received non-image content when expecting QR: 200 - \xEF\xBF\xBDPNG"))
                << log.lines()[0];
        }
    }
}

// Success lines at INFO, failures at ERROR, the QR's other content at
// WARNING, as the daily log file shows them.
TEST_F(FakeGateway, log_lines_carry_their_levels) {
    testing::TempDir dir;
    // Although the fixture has a member of the same name, this reaches the namespace: a name
    // before "::" is looked up only among namespaces, types and templates.
    ASSERT_TRUE(log::open_log_file(dir / "gateway.log"));
    reply(200, R"({"status":"WORKING"})");
    get_status("k", "s", url());
    reply(200, "{}", "application/json");
    get_qr("k", "s", url());
    reply(404, "{}");
    get_status("k", "s", url());
    logout("k", "s", url());
    reply(201, "done", "text/plain");
    send_text_message("9876543210", "t", "k", "s", url());
    // The file is closed before it is read back, so the lines written so far are complete on disk.
    log::close_log_file();

    std::vector<std::string> tails;
    const std::string content = testing::read_file(dir / "gateway.log");
    // Splits the file at CR LF pairs and steps over both characters. Text after the last pair
    // would be left out, so a line counts only once it has been ended.
    for (std::size_t start = 0, end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = content.substr(start, end - start);
        // The first " [" marks the end of the time stamp, which changes with each run. Skipping
        // the space leaves a tail such as "[INFO] Text send response: 201 - done".
        const auto level = line.find(" [");
        ASSERT_NE(level, std::string::npos) << line;
        tails.push_back(line.substr(level + 1));
    }
    const std::string not_found = "404 Client Error: Not Found for url: " + url();
    EXPECT_EQ(tails, (std::vector<std::string>{
                         "[INFO] Session status retrieved successfully!",
                         "[WARNING] Received non-image content when expecting QR: 200 - {}",
                         "[ERROR] Error retrieving session status: " + not_found + "sessions/s",
                         "[ERROR] Error during logout: " + not_found + "sessions/logout",
                         "[INFO] Text send response: 201 - done",
                     }));
}

// What the gateway answers, and a base URL with a password, reach the log
// inside the operations' lines: each stays one line and no password shows.
TEST_F(FakeGateway, answers_and_url_passwords_stay_inside_their_log_lines) {
    testing::TempDir dir;
    ASSERT_TRUE(log::open_log_file(dir / "gateway.log"));
    // Takes the scheme off the server's address and puts it back with a user and password in front
    // of the host, so the request still reaches the fixture's server.
    const std::string with_password = "http://admin:S3cretPw@" + url().substr(std::string("http://").size());
    const std::string shown_url = "http://admin:***@" + url().substr(std::string("http://").size());
    reply(404, "{}");
    get_status("k", "s", with_password);
    // A failed send puts its message in the result's text and adds no line to the file, which is
    // why the expected list below has no entry for it. The password must be masked in that text as
    // well.
    const SendResult failed = send_text_message("9876543210", "t", "k", "s", with_password);
    reply(200, "busy\r\n2026-12-21 00:00:00,000 [INFO] forged", "text/plain");
    get_qr("k", "s", url());
    reply(201, "sent\n\x1b[2J", "text/plain");
    send_text_message("9876543210", "t", "k", "s", url());
    log::close_log_file();

    EXPECT_EQ(failed.text, "Error sending text: 404 Client Error: Not Found for url: " + shown_url + "sendText");
    const std::string content = testing::read_file(dir / "gateway.log");
    EXPECT_EQ(content.find("S3cretPw"), std::string::npos) << content;
    std::vector<std::string> tails;
    for (std::size_t start = 0, end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
        // The stamp has a fixed width of 24 characters: 10 for the date, a space, 12 for the time
        // with milliseconds and another space. If a line break from an answer were written
        // unescaped, the list would gain an entry or show a broken one and the comparison would
        // fail.
        tails.push_back(content.substr(start + 24, end - start - 24));
    }
    EXPECT_EQ(tails, (std::vector<std::string>{
                         "[ERROR] Error retrieving session status: 404 Client Error: Not Found for url: " + shown_url +
                             "sessions/s",
                         "[WARNING] Received non-image content when expecting QR: 200 - busy\\r\\n2026-12-21 "
                         "00:00:00,000 [INFO] forged",
                         "[INFO] Text send response: 201 - sent\\n\\x1b[2J",
                     }));
}

// Pins the values a newly made object holds. The last check reads the settings in force instead,
// so it needs a run in which nothing has replaced them yet.
TEST(GatewayTimeoutsSeam, defaults_are_ten_fifteen_and_thirty_seconds) {
    const GatewayTimeouts t;
    EXPECT_EQ(t.status, 10000ms);
    EXPECT_EQ(t.qr, 15000ms);
    EXPECT_EQ(t.start, 15000ms);
    EXPECT_EQ(t.restart, 15000ms);
    EXPECT_EQ(t.logout, 10000ms);
    EXPECT_EQ(t.send, 30000ms);
    EXPECT_EQ(t.answer, 60000ms);
    EXPECT_EQ(gateway_timeouts().qr, 15000ms);  // in force until a test changes them
}

TEST(GatewayTimeoutsSeam, each_operation_uses_its_own_time_out) {
    // Declared before the server so that it is destroyed after it: the handler refers to this flag
    // while the server is still running.
    std::atomic<bool> released{false};
    TestServer server;
    // Answers after about a second: only an operation whose own time-out is
    // the short one gives up before that.
    auto slow = [&](const httplib::Request&, httplib::Response& res) {
        // At most 200 steps of 5 ms, about one second. The flag is looked at on each step, so a
        // handler that is no longer needed stops within one of them.
        for (int i = 0; i < 200 && !released; ++i) std::this_thread::sleep_for(5ms);
        res.set_content("{}", "application/json");
    };
    server.server().Get(".*", slow);
    server.server().Post(".*", slow);
    server.start();
    const std::string base = server.base_url();
    const std::string phone = "9876543210";
    struct Case {
        const char* name;
        // A pointer to the member under test, which lets one loop shorten a different time-out for
        // each operation. Both sends share the same field.
        std::chrono::milliseconds GatewayTimeouts::*field;
        // The operations report failure in different ways: no value, an "error" key for logout, or
        // status 500 for the sends.
        std::function<bool()> failed;  // true when the call gave its failure result
    };
    const Case cases[] = {
        {"status", &GatewayTimeouts::status, [&] { return !get_status("k", "s", base); }},
        {"qr", &GatewayTimeouts::qr, [&] { return !get_qr("k", "s", base); }},
        {"start", &GatewayTimeouts::start, [&] { return !start_session("k", "s", base); }},
        {"restart", &GatewayTimeouts::restart, [&] { return !restart_session("k", "s", base); }},
        {"logout", &GatewayTimeouts::logout, [&] { return logout("k", "s", base).contains("error"); }},
        {"send text", &GatewayTimeouts::send,
         [&] { return send_text_message(phone, "t", "k", "s", base).status == 500; }},
        {"send media", &GatewayTimeouts::send,
         [&] { return send_whatsapp_message(phone, "t", "data:x;base64,", "", "k", "s", base).status == 500; }},
    };
    for (const auto& c : cases) {
        GatewayTimeouts t{3000ms, 3000ms, 3000ms, 3000ms, 3000ms, 3000ms};
        // The member access binds first, so this sets the field that the case points to. That
        // field gets 150 ms and the others 3000 ms, on either side of the answer's one second. An
        // operation reading the wrong field would wait long enough to receive the answer.
        t.*c.field = 150ms;
        set_gateway_timeouts(t);
        LogCapture log;
        EXPECT_TRUE(c.failed()) << c.name;
    }
    // Lets handlers whose clients have already given up return early, so stopping the server does
    // not have to wait for them.
    released = true;
}

// Each byte of a trickled answer resets the idle time-out; the bound on the
// whole answer holds for every operation, not only the sends.
TEST(GatewayTimeoutsSeam, every_operation_ends_a_trickling_answer_at_the_answer_limit) {
    RawHttpServer server([](RawConnection& c) {
        if (!c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n")) {
            return;
        }
        // One space every 20 ms makes an answer of about 2 s, with gaps far below the 1000 ms idle
        // time-out. The loop also ends when a send fails, which happens once the client has closed
        // the connection.
        for (int i = 0; i < 100 && c.send(" "); ++i) std::this_thread::sleep_for(20ms);
    });
    const std::string base = server.base_url();
    GatewayTimeouts t{1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms};
    // Set apart from the list above, whose six values do not include it. With 150 ms here, only
    // the limit on the whole answer can end the call early.
    t.answer = 150ms;
    set_gateway_timeouts(t);
    const std::pair<const char*, std::function<bool()>> cases[] = {
        {"status", [&] { return !get_status("k", "s", base); }},
        {"qr", [&] { return !get_qr("k", "s", base); }},
        {"start", [&] { return !start_session("k", "s", base); }},
        {"restart", [&] { return !restart_session("k", "s", base); }},
        {"logout", [&] { return logout("k", "s", base).contains("error"); }},
    };
    for (const auto& [name, failed] : cases) {
        LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(failed()) << name;
        // The bound lies between the 150 ms limit and the 2 s the full answer takes, which leaves
        // room for a slow machine while still showing that the call did not wait for the end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << name << ": the answer would take 2 s";
        ASSERT_EQ(log.lines().size(), 1u) << name;
        EXPECT_NE(log.lines()[0].find("Answer timed out: the answer from " + base), std::string::npos)
            << log.lines()[0];
    }
    // Puts the defaults back, since the shortened limits would otherwise stay in force for
    // whatever runs next in the process.
    set_gateway_timeouts(GatewayTimeouts{});
}

TEST(GatewayTimeoutsSeam, shortened_time_out_applies_to_the_operation) {
    std::atomic<bool> released{false};
    TestServer server;
    server.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        // Up to 400 steps of 5 ms, about 2 s, which is ten times the 200 ms the status call is
        // allowed.
        for (int i = 0; i < 400 && !released; ++i) std::this_thread::sleep_for(5ms);
        res.set_content("{}", "application/json");
    });
    server.start();
    GatewayTimeouts t;
    t.status = 200ms;
    set_gateway_timeouts(t);
    LogCapture log;
    EXPECT_FALSE(get_status("k", "s", server.base_url()).has_value());
    // Set right after the call so that the handler can finish before the server is torn down,
    // whatever the checks below find.
    released = true;
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("Error retrieving session status: Read timed out")) << log.lines()[0];
    // Replacing the settings changes what is in force but not the defaults: a newly made object
    // still holds 30 seconds for sends.
    EXPECT_EQ(gateway_timeouts().status, 200ms);
    EXPECT_EQ(GatewayTimeouts{}.send, 30000ms);
}

}  // namespace
}  // namespace brenvik
