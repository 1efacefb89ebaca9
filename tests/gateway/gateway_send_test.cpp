/*
 * Sends text and document messages to a local HTTP server and checks both sides: the request that
 * arrives and the SendResult and log lines the caller gets. In SendGateway the test sets status,
 * reason and body, makes the call, then reads the recorded requests. The SendFailures tests use
 * servers of their own that vanish, break off, stay silent or trickle, and check whether the
 * result marks the outcome as unknown. The time-outs are shared by all sends in the process, so
 * each test needs them set before its first call.
 */
#include "app/gateway/gateway_client.h"

#include "util/text.h"

#include "tests/support/log_capture.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <tuple>

namespace brenvik {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::raw_response;
using testing::RawConnection;
using testing::RawHttpServer;

const std::string phone = "+91 98765 43210";
// What the phone number above has to become: the plus sign and the spaces go, and "@c.us" is added
// to the digits.
const std::string chat = "919876543210@c.us";

// Answers each request with the status and body set by the test.
class SendGateway : public ::testing::Test {
protected:
    void SetUp() override { set_gateway_timeouts(GatewayTimeouts{1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms}); }
    // The count is checked with EXPECT_EQ because ASSERT_EQ cannot be used in a function that
    // returns a value. The test therefore runs on after a wrong count, and the empty case needs
    // its own result, since front() of an empty vector is undefined.
    RawConnection only_request() {
        const auto seen = server.requests();
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? RawConnection(-1) : seen.front();
    }
    // The handler reads these three through this when a request comes in, so a test has to set
    // them before it sends. They are declared ahead of server so that they exist before its
    // handler can run and outlive it.
    int status = 201;
    std::string body = R"({"id":"true_91@c.us_AAA"})";
    std::string reason = "Created";
    RawHttpServer server{[this](RawConnection& c) { c.send(raw_response(status, reason, body)); }};
    LogCapture log;
};

// Removes the two headers that vary with the server's port and the body's length, so that the rest
// can be compared as a fixed list. The order of the remaining lines is kept.
std::vector<std::string> without_transport_headers(std::vector<std::string> lines) {
    std::erase_if(lines,
                  [](const std::string& l) { return l.starts_with("Host:") || l.starts_with("Content-Length:"); });
    return lines;
}

TEST_F(SendGateway, text_message_posts_the_tabled_headers_and_members_in_order) {
    const SendResult result = send_text_message(phone, "Héllo\n\"quoted\"", "key-1", "sales", server.base_url());
    EXPECT_EQ(result.status, 201);
    // The text is the answer itself, unshortened here because it is far below 500 characters.
    EXPECT_EQ(result.text, body);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Text send response: 201 - " + body});
    const auto request = only_request();
    EXPECT_EQ(request.request_line(), "POST /sendText HTTP/1.1");
    EXPECT_EQ(
        without_transport_headers(request.header_lines()),
        (std::vector<std::string>{"accept: application/json", "X-Api-Key: key-1", "Content-Type: application/json"}));
    // Parsing first makes the comparison independent of spacing and of how the é was escaped.
    // reply_to has to be there as an explicit null; leaving it out would fail.
    const Json sent = Json::parse(request.body());
    EXPECT_EQ(sent.dump(), Json({{"chatId", chat},
                                 {"reply_to", nullptr},
                                 {"text", "Héllo\n\"quoted\""},
                                 {"linkPreview", true},
                                 {"linkPreviewHighQuality", false},
                                 {"session", "sales"}})
                               .dump());
}

TEST_F(SendGateway, document_message_carries_the_data_url_and_members_in_order) {
    const std::string data_url = "data:application/pdf;base64,JVBERi0xLjQK";
    struct Case {
        std::optional<std::string> filename, mime_type;
        std::string expected_name, expected_mime;
    };
    // An empty file name counts like a missing one, and both give "document.pdf", even when the
    // type is application/octet-stream. A missing type gives application/pdf. The type argument
    // sets only "mimetype": in the image/png case the URL still begins with application/pdf and is
    // sent as it was given.
    const Case cases[] = {
        {"INV-7.pdf", "application/pdf", "INV-7.pdf", "application/pdf"},
        {"", std::nullopt, "document.pdf", "application/pdf"},
        {std::nullopt, "application/octet-stream", "document.pdf", "application/octet-stream"},
        {"scan.png", "image/png", "scan.png", "image/png"},
    };
    for (const auto& c : cases) {
        const SendResult result = send_whatsapp_message(phone, "Invoice ✓", data_url, c.filename, "key-2", "sales",
                                                        server.base_url(), c.mime_type);
        EXPECT_EQ(result.status, 201);
        EXPECT_EQ(result.text, body);
    }
    const auto seen = server.requests();
    // Has to stop the test on a mismatch, because the loop uses the index of a request to pick its
    // case.
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].request_line(), "POST /sendFile HTTP/1.1");
        EXPECT_EQ(without_transport_headers(seen[i].header_lines()),
                  (std::vector<std::string>{"accept: application/json", "X-Api-Key: key-2",
                                            "Content-Type: application/json"}));
        const Json expected = {
            {"chatId", chat},
            {"file", {{"mimetype", cases[i].expected_mime}, {"filename", cases[i].expected_name}, {"url", data_url}}},
            {"caption", "Invoice ✓"},
            {"session", "sales"}};
        EXPECT_EQ(Json::parse(seen[i].body()).dump(), expected.dump());
    }
    EXPECT_EQ(log.lines().front(), "Media send response: 201 - " + body);
}

TEST_F(SendGateway, media_url_needing_json_escapes_is_still_sent_intact) {
    // Holds a quote, a backslash, a line break and a three-byte character. The first three must be
    // escaped in JSON, and the receiver's parser must give back the same string.
    const std::string odd = "data:text/plain;base64,\"\\\n€";
    send_whatsapp_message(phone, "c", odd, "a.txt", "k", "s", server.base_url());
    EXPECT_EQ(Json::parse(only_request().body())["file"]["url"], odd);
}

TEST_F(SendGateway, media_url_with_one_character_needing_escapes_anywhere_is_sent_intact) {
    // Every position of a 19-byte URL: inside the first and second eight-byte
    // word and in the tail behind them.
    const std::string base = "data:a/b;base64,QUJ";
    // The zero byte is built with a length because a plain literal would end at it and give an
    // empty string. 0x1F is the last control character that JSON requires to be escaped, and 0x7F
    // is the first byte above the ASCII range that needs no escape. The last two take two and
    // three bytes in UTF-8.
    const std::vector<std::string> specials = {"\"",     "\\",    std::string(1, '\0'), "\x01", "\x1F", "\x7F",
                                               "\u00e9", "\u20ac"};
    for (const auto& special : specials) {
        for (std::size_t at = 0; at < base.size(); ++at) {
            // Without the cast to unsigned char, the first byte of the last special would print as
            // -30 instead of 226 where char is signed.
            SCOPED_TRACE(::testing::Message()
                         << "byte " << int(static_cast<unsigned char>(special[0])) << " at " << at);
            // Replaces one byte, so a multi-byte special makes the URL one or two bytes longer. At
            // position 0 the result no longer begins with "data:" and is still sent, so the sender
            // does not insist on that form.
            const std::string url = base.substr(0, at) + special + base.substr(at + 1);
            // A new server for each of the 152 combinations, so that its one recorded request
            // belongs to the URL just sent.
            RawHttpServer fresh{[this](RawConnection& c) { c.send(raw_response(status, reason, body)); }};
            EXPECT_EQ(send_whatsapp_message(phone, "c", url, "a.pdf", "k", "s", fresh.base_url()).status, 201);
            const auto seen = fresh.requests();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(Json::parse(seen.front().body())["file"]["url"], url);
        }
    }
}

TEST_F(SendGateway, invalid_phone_or_missing_media_gives_400_without_a_request) {
    EXPECT_EQ(send_text_message("12345", "t", "k", "s", server.base_url()).text, "Invalid phone number format.");
    EXPECT_EQ(send_text_message(std::nullopt, "t", "k", "s", server.base_url()).status, 400);
    // Number and media are both unusable here, and the answer names the number, which shows that
    // it is checked first.
    const SendResult both_bad =
        send_whatsapp_message("12345", "t", std::nullopt, std::nullopt, "k", "s", server.base_url());
    EXPECT_EQ(both_bad.status, 400);
    EXPECT_EQ(both_bad.text, "Invalid phone number format.");
    // A missing media value and an empty one are refused alike.
    for (const auto& media : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const SendResult no_media = send_whatsapp_message(phone, "t", media, "a.pdf", "k", "s", server.base_url());
        EXPECT_EQ(no_media.status, 400);
        EXPECT_EQ(no_media.text, "Media path is required. Text-only is disabled.");
    }
    // Refusals come before any network traffic and leave no log line; the caller learns of them
    // only from the result.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(SendGateway, success_text_is_cut_at_500_characters_never_inside_one) {
    // 499 ASCII characters, then a three-byte character as the 500th, then more.
    body = std::string(499, 'a') + "€" + std::string(300, 'b');
    const std::string first_500 = std::string(499, 'a') + "€";
    for (const bool document : {false, true}) {
        // A capture for each round, so that the log of the text message does not count towards the
        // document's.
        LogCapture fresh;
        const SendResult result = document ? send_whatsapp_message(phone, "c", "data:application/pdf;base64,", "a.pdf",
                                                                   "k", "s", server.base_url())
                                           : send_text_message(phone, "t", "k", "s", server.base_url());
        EXPECT_EQ(result.status, 201);
        EXPECT_EQ(result.text, first_500);
        EXPECT_EQ(fresh.lines(), std::vector<std::string>{std::string(document ? "Media" : "Text") +
                                                          " send response: 201 - " + first_500});
    }
}

TEST_F(SendGateway, plain_word_with_200_is_a_success) {
    // The answer need not be JSON, and the gateway's own status is passed on: 200 stays 200 and is
    // not turned into 201.
    status = 200;
    reason = "OK";
    body = "queued";
    const SendResult result = send_text_message(phone, "t", "k", "s", server.base_url());
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.text, "queued");
}

TEST_F(SendGateway, error_status_gives_that_status_and_the_full_description_without_logging) {
    struct Case {
        int status;
        std::string reason, description;
    };
    const Case cases[] = {{401, "Unauthorized", "401 Client Error: Unauthorized for url: "},
                          {500, "Internal Server Error", "500 Server Error: Internal Server Error for url: "}};
    for (const auto& c : cases) {
        status = c.status;
        reason = c.reason;
        // A body that is not JSON gives its start as the gateway's reason.
        body = std::string(800, 'e');
        // The expected part is built with the same function and constant as a log cut, so the test
        // follows a change to the limit. The 800 characters stand in the answer as plain text, not
        // JSON.
        const std::string gateway_reason = " \u2013 " + text::cut_for_log(body, REFUSAL_REASON_CHARS);
        const SendResult text = send_text_message(phone, "t", "k", "s", server.base_url());
        EXPECT_EQ(text.status, c.status);
        EXPECT_EQ(text.text, "Error sending text: " + c.description + server.base_url() + "sendText" + gateway_reason);
        // 401 is reported apart from other refusals, so that a caller can tell a rejected key from
        // a gateway error. In both cases an answer came, so the outcome is known.
        EXPECT_EQ(text.failure, c.status == 401 ? GatewayFailure::key_refused : GatewayFailure::refused);
        EXPECT_FALSE(text.outcome_unknown);
        const SendResult media =
            send_whatsapp_message(phone, "t", "data:application/pdf;base64,", "", "k", "s", server.base_url());
        EXPECT_EQ(media.status, c.status);
        EXPECT_EQ(media.text,
                  "Error sending media: " + c.description + server.base_url() + "sendFile" + gateway_reason);
    }
    EXPECT_TRUE(log.lines().empty());
}

// The gateway's engines answer a send with the message object: one with
// "key"."id", the other with "id" as an object after a long "_data" block.
TEST_F(SendGateway, message_id_is_found_in_the_whole_answer_of_either_engine) {
    // The 4000 characters push "id" far behind the 500 that the result's text keeps, so the id has
    // to be taken from the whole answer. The piece has no opening brace; the cases add it.
    const std::string long_data = R"("_data":{"body":")" + std::string(4000, 'x') + R"(","type":"chat"},)";
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"key":{"remoteJid":"919876543210@c.us","fromMe":true,"id":"3EB0A1B2C3"},"message":{"conversation":"t"},"messageTimestamp":1728380000,"status":"PENDING"})",
         "3EB0A1B2C3"},
        {"{" + long_data +
             R"("id":{"fromMe":true,"remote":"919876543210@c.us","id":"3EB0D4E5","_serialized":"true_919876543210@c.us_3EB0D4E5"},"ack":0})",
         "true_919876543210@c.us_3EB0D4E5"},
        {"{" + long_data + R"("id":{"fromMe":true,"id":"3EB0F6"}})", "3EB0F6"},
        {R"({"id":"true_91@c.us_AAA","timestamp":1})", "true_91@c.us_AAA"},
        {R"({"id":17})", std::nullopt},
        {R"(["id"])", std::nullopt},
        {"sent", std::nullopt},
    };
    // In order: "key"."id" is used, "_serialized" wins over the inner "id", the inner "id" is used
    // when it stands alone, and a plain string is taken as it is. A number, an array and a bare
    // word give no id, yet the send still counts as a success.
    for (const auto& [answer, id] : cases) {
        SCOPED_TRACE(answer.substr(0, 80));
        body = answer;
        const SendResult result = send_text_message(phone, "t", "k", "s", server.base_url());
        EXPECT_EQ(result.status, 201);
        EXPECT_EQ(result.failure, GatewayFailure::none);
        EXPECT_EQ(result.message_id, id);
        EXPECT_EQ(result.text, text::first_chars(answer, 500));
    }
}

TEST_F(SendGateway, base_url_without_slash_gets_the_endpoint_appended_directly) {
    // The base URL and the endpoint are joined without a slash, so "api" and "sendText" become
    // "apisendText". A base with a path has to end in a slash.
    send_text_message(phone, "t", "k", "s", server.base_url() + "api");
    EXPECT_EQ(only_request().request_line(), "POST /apisendText HTTP/1.1");
}

TEST(SendFailures, no_response_gives_500_with_the_prefixed_description) {
    // The last limit, 300 ms, is shorter than the 800 ms for which the silent server waits, so
    // that case ends in a time-out. With 1000 ms the server would finish first.
    set_gateway_timeouts(GatewayTimeouts{1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 300ms});
    int closed_port = 0;
    {
        // Takes a port from a server that is gone at the end of the block, so that connecting to
        // it is refused.
        RawHttpServer gone([](RawConnection&) {});
        closed_port = gone.port();
    }
    // Announces 500 bytes, sends the 7 of "partial" and closes, so the answer breaks off after the
    // request was received.
    RawHttpServer broken(
        [](RawConnection& c) { c.send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nConnection: close\r\n\r\npartial"); });
    RawHttpServer silent([](RawConnection&) { std::this_thread::sleep_for(800ms); });
    struct Case {
        std::string base, part;
        bool outcome_unknown;  // the request had gone out whole
    };
    // "onnect" leaves out the first letter to match either case. An empty base leaves just the
    // endpoint's name as the URL, which fails before any connection is made. In the last two cases
    // the gateway had the request and may have acted on it, so the outcome is unknown.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "onnect", false},
        {"", "No scheme supplied", false},
        {broken.base_url(), "transfer closed", true},
        {silent.base_url(), "timed out", true},
    };
    LogCapture log;
    for (const auto& [base, part, outcome_unknown] : cases) {
        const SendResult text = send_text_message(phone, "t", "k", "s", base);
        EXPECT_EQ(text.status, 500) << base;
        EXPECT_TRUE(text.text.starts_with("Error sending text: ")) << text.text;
        EXPECT_NE(text.text.find(part), std::string::npos) << text.text;
        EXPECT_EQ(text.outcome_unknown, outcome_unknown) << text.text;
        const SendResult media = send_whatsapp_message(phone, "t", "data:x;base64,", "", "k", "s", base);
        EXPECT_EQ(media.status, 500) << base;
        EXPECT_TRUE(media.text.starts_with("Error sending media: ")) << media.text;
        EXPECT_EQ(media.outcome_unknown, outcome_unknown) << media.text;
    }
    EXPECT_TRUE(log.lines().empty());
}

// 201 with a Content-Length of 100, then one byte at a time: every byte
// resets the idle time-out, so only the bound on the whole answer ends the
// send, which then holds the road no longer than that bound. The message may
// well have gone out, and the result says so.
TEST(SendFailures, a_trickling_answer_ends_the_send_at_the_answer_limit_with_an_unknown_outcome) {
    GatewayTimeouts timeouts{1000ms, 1000ms, 1000ms, 1000ms, 1000ms, 1000ms};
    // Only this limit is short. The pauses of 20 ms between the bytes stay far below the 1000 ms
    // of the others, so none of those can end the send.
    timeouts.answer = 200ms;
    set_gateway_timeouts(timeouts);
    RawHttpServer trickling([](RawConnection& c) {
        if (!c.send("HTTP/1.1 201 Created\r\nContent-Length: 100\r\n\r\n")) {
            return;
        }
        // Stops as soon as a send fails, that is, once the client has given up and closed the
        // connection.
        for (int i = 0; i < 100 && c.send("{"); ++i) {
            std::this_thread::sleep_for(20ms);  // 2 s for the whole answer
        }
    });
    LogCapture log;
    // 1500 ms leaves ample room above the 200 ms limit on a slow machine, yet stays below the 2 s
    // of a full answer, so waiting for the end would be noticed.
    const auto within_bound = [](auto send) {
        const auto start = std::chrono::steady_clock::now();
        const SendResult result = send();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms) << "the answer would have taken 2 s";
        return result;
    };
    const SendResult text = within_bound([&] { return send_text_message(phone, "t", "k", "s", trickling.base_url()); });
    const SendResult media = within_bound(
        [&] { return send_whatsapp_message(phone, "t", "data:x;base64,", "", "k", "s", trickling.base_url()); });
    for (const auto& [result, prefix, endpoint] : {std::tuple{text, "Error sending text: ", "sendText"},
                                                   std::tuple{media, "Error sending media: ", "sendFile"}}) {
        EXPECT_EQ(result.status, 500);
        EXPECT_TRUE(result.text.starts_with(std::string(prefix) + "Answer timed out: the answer from " +
                                            trickling.base_url() + endpoint + " did not end within 200 ms"))
            << result.text;
        // The ending tells a reader of the text what outcome_unknown tells the code: sending again
        // could deliver the message twice.
        EXPECT_TRUE(result.text.ends_with("; outcome unknown: the request had gone out whole")) << result.text;
        EXPECT_TRUE(result.outcome_unknown);
    }
    EXPECT_TRUE(log.lines().empty()) << "a send logs nothing of its failure";
    // Puts the default limits back, since the 200 ms would otherwise apply to later tests in the
    // same process.
    set_gateway_timeouts(GatewayTimeouts{});
}

}  // namespace
}  // namespace brenvik
