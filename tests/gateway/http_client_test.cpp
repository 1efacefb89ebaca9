#include "util/http_client.h"

#include "tests/support/environment.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/raw_tls_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tests/support/test_tls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

namespace brenvik::http {
namespace {

using namespace std::chrono_literals;
using testing::raw_response;
using testing::RawConnection;
using testing::RawHttpServer;
using testing::TestServer;

Request get(const std::string& url, Headers headers = {}) {
    Request r;
    r.url = url;
    r.headers = std::move(headers);
    r.timeout = 2000ms;
    return r;
}

Request post(const std::string& url, std::string body, Headers headers = {}) {
    Request r = get(url, std::move(headers));
    r.method = "POST";
    r.body = std::move(body);
    return r;
}

// Waits in small steps until released or the limit passes, so a handler that
// stalls does not hold up the end of the test.
void stall(const std::atomic<bool>& released, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!released && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
}

TEST(HttpHeaders, exactly_the_given_headers_are_sent_in_order) {
    RawHttpServer server([](RawConnection& c) { c.send(raw_response(200, "OK", "{}")); });
    struct Case {
        Request request;
        std::vector<std::string> expected;  // after Host, without Content-Length
    };
    const Case cases[] = {
        {post(server.base_url() + "p", "{}",
              {{"accept", "application/json"}, {"X-Api-Key", "k"}, {"Content-Type", "application/json"}}),
         {"accept: application/json", "X-Api-Key: k", "Content-Type: application/json"}},
        // No Accept and no Content-Type of curl's own, and no "Expect".
        {post(server.base_url() + "p", std::string(2 * 1024 * 1024, 'x'), {{"X-Api-Key", "k"}}), {"X-Api-Key: k"}},
        {get(server.base_url() + "g", {{"Accept", "image/png"}, {"X-Api-Key", ""}}),
         {"Accept: image/png", "X-Api-Key:"}},
    };
    for (const auto& c : cases) {
        const Response r = perform(c.request);
        ASSERT_TRUE(r.ok()) << r.error;
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        auto lines = seen[i].header_lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.front().starts_with("Host: 127.0.0.1:")) << lines.front();
        std::erase_if(lines,
                      [](const std::string& l) { return l.starts_with("Host:") || l.starts_with("Content-Length:"); });
        EXPECT_EQ(lines, cases[i].expected) << i;
    }
    EXPECT_EQ(seen[1].body().size(), 2u * 1024 * 1024);
}

TEST(HttpHeaders, line_break_in_a_value_is_refused_before_sending) {
    RawHttpServer server([](RawConnection& c) { c.send(raw_response(200, "OK", "")); });
    const Response r = perform(get(server.base_url(), {{"X-Api-Key", "k\r\nX-Injected: 1"}}));
    EXPECT_FALSE(r.transport_ok);
    EXPECT_NE(r.error.find("line breaks"), std::string::npos);
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpErrors, error_status_is_described_with_code_kind_reason_and_url) {
    TestServer server;
    server.server().Get(R"(/s/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content("body", "text/plain");
    });
    server.start();
    const std::pair<int, std::string> cases[] = {{404, "404 Client Error: Not Found for url: "},
                                                 {401, "401 Client Error: Unauthorized for url: "},
                                                 {500, "500 Server Error: Internal Server Error for url: "},
                                                 {503, "503 Server Error: Service Unavailable for url: "}};
    for (const auto& [status, prefix] : cases) {
        const std::string url = server.base_url() + "s/" + std::to_string(status);
        const Response r = perform(get(url));
        EXPECT_TRUE(r.transport_ok);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.error, prefix + url);
        EXPECT_EQ(r.body, "body");
    }
}

TEST(HttpErrors, transport_failures_carry_a_description) {
    // A port nobody listens on: bind a server, note its port, let it go.
    int closed_port = 0;
    {
        RawHttpServer gone([](RawConnection&) {});
        closed_port = gone.port();
    }
    const std::pair<std::string, std::string> cases[] = {
        {"", "No scheme supplied"},
        {"sessions/x", "No scheme supplied"},
        {"ftp://127.0.0.1/x", "No connection adapters"},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "onnect"},
    };
    for (const auto& [url, part] : cases) {
        const Response r = perform(get(url));
        EXPECT_FALSE(r.transport_ok) << url;
        EXPECT_NE(r.error.find(part), std::string::npos) << url << ": " << r.error;
    }
}

// A base URL with a password names it in no description: the descriptions
// reach log lines and error boxes.
TEST(HttpErrors, descriptions_never_carry_a_urls_password) {
    RawHttpServer server([](RawConnection& c) { c.send(raw_response(404, "Not Found", "")); });
    const std::string port = std::to_string(server.port());
    const std::pair<std::string, std::string> cases[] = {
        {"http://admin:S3cretPw@127.0.0.1:" + port + "/api/s",
         "404 Client Error: Not Found for url: http://admin:***@127.0.0.1:" + port + "/api/s"},
        {"http://admin:S3cretPw@/api/", "Invalid URL 'http://admin:***@/api/'"},
        {"ftp://admin:S3cretPw@127.0.0.1/", "No connection adapters were found for 'ftp://admin:***@127.0.0.1/'"},
    };
    for (const auto& [url, expected] : cases) {
        const Response r = perform(get(url));
        EXPECT_FALSE(r.ok()) << url;
        EXPECT_EQ(r.error.find("S3cretPw"), std::string::npos) << r.error;
        EXPECT_EQ(r.error.rfind(expected, 0), 0u) << r.error;
    }
}

TEST(HttpErrors, transfer_broken_mid_body_is_a_transport_failure) {
    RawHttpServer server([](RawConnection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(100, 'x'));
    });
    const Response r = perform(get(server.base_url()));
    EXPECT_FALSE(r.transport_ok);
    EXPECT_NE(r.error.find("transfer closed"), std::string::npos) << r.error;
}

TEST(HttpText, body_text_is_utf8_with_invalid_bytes_replaced) {
    RawHttpServer server([](RawConnection& c) { c.send(raw_response(200, "OK", "ok \xFF\xC3\xA9")); });
    EXPECT_EQ(perform(get(server.base_url())).text(), "ok \xEF\xBF\xBD\xC3\xA9");
}

class HttpTimeouts : public ::testing::Test {
protected:
    void SetUp() override {
        server.server().Get("/steady", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                for (int i = 0; i < 8 && !released; ++i) {
                    sink.write("chunk", 5);
                    std::this_thread::sleep_for(100ms);
                }
                sink.done();
                return true;
            });
        });
        server.server().Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                const std::string burst(256 * 1024, 'x');  // a burst first, then silence
                sink.write(burst.data(), burst.size());
                stall(released, 4000ms);
                sink.done();
                return true;
            });
        });
        server.server().Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
            stall(released, 4000ms);
            res.set_content("late", "text/plain");
        });
        server.start();
    }
    void TearDown() override {
        released = true;
        server.stop();
    }
    Response timed(const std::string& path, std::chrono::milliseconds timeout, std::chrono::milliseconds& took) {
        Request r = get(server.base_url() + path);
        r.timeout = timeout;
        const auto start = std::chrono::steady_clock::now();
        Response response = perform(r);
        took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return response;
    }
    TestServer server;
    std::atomic<bool> released{false};
};

TEST_F(HttpTimeouts, slow_but_steady_answer_outlasting_the_time_out_succeeds) {
    std::chrono::milliseconds took{};
    const Response r = timed("steady", 300ms, took);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body.size(), 8u * 5);
    EXPECT_GT(took, 300ms);  // the whole exchange took longer than the time-out
}

TEST_F(HttpTimeouts, stall_after_a_burst_fails_after_the_idle_time_out) {
    std::chrono::milliseconds took{};
    const Response r = timed("stall", 300ms, took);
    EXPECT_FALSE(r.transport_ok);
    EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2500ms);  // well before the server would have finished
}

TEST_F(HttpTimeouts, silent_server_fails_after_the_time_out) {
    std::chrono::milliseconds took{};
    const Response r = timed("silent", 300ms, took);
    EXPECT_FALSE(r.transport_ok);
    EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
    EXPECT_LT(took, 2500ms);
}

// Answers at once with a Content-Length, then sends the body one byte per
// `every` until it is all out or the client has gone: each byte moves the
// transfer, so the idle time-out never trips.
void trickle(RawConnection& c, std::size_t length, std::chrono::milliseconds every) {
    if (!c.send("HTTP/1.1 201 Created\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n")) {
        return;
    }
    for (std::size_t i = 0; i < length && c.send("x"); ++i) {
        std::this_thread::sleep_for(every);
    }
}

TEST(HttpAnswerLimit, a_trickling_answer_ends_at_the_answer_limit_and_an_honest_one_within_it_passes) {
    RawHttpServer server([](RawConnection& c) { trickle(c, 20, 25ms); });  // about 500 ms in all
    struct Case {
        const char* name;
        std::optional<std::chrono::milliseconds> limit;
        bool with_body;
        bool cut;
    };
    const Case cases[] = {
        {"no limit", std::nullopt, true, false},
        {"a limit the answer keeps", 5000ms, true, false},
        {"cut, after a body", 150ms, true, true},
        {"cut, without a body", 150ms, false, true},
    };
    for (const auto& c : cases) {
        Request r =
            c.with_body ? post(server.base_url() + "sendText", "{\"text\":\"t\"}") : get(server.base_url() + "s");
        r.timeout = 1000ms;
        r.answer_limit = c.limit;
        const auto start = std::chrono::steady_clock::now();
        const Response response = perform(r);
        const auto took = std::chrono::steady_clock::now() - start;
        if (!c.cut) {
            ASSERT_TRUE(response.ok()) << c.name << ": " << response.error;
            EXPECT_EQ(response.body, std::string(20, 'x')) << c.name;
            continue;
        }
        EXPECT_FALSE(response.transport_ok) << c.name;
        EXPECT_TRUE(response.answer_timed_out) << c.name;
        EXPECT_EQ(response.request_sent, c.with_body) << c.name;
        EXPECT_LT(took, 450ms) << c.name << ": the server would have gone on to about 500 ms";
        const std::string head =
            "Answer timed out: the answer from " + r.url + " did not end within 150 ms after the request went out (";
        EXPECT_TRUE(response.error.starts_with(head)) << response.error;
        EXPECT_NE(response.error.find(" of 20 body bytes came)"), std::string::npos) << response.error;
        EXPECT_EQ(response.error.ends_with("; outcome unknown: the request had gone out whole"), c.with_body)
            << response.error;
    }
}

// The limit starts once the whole request has gone out: an upload that takes
// longer than the limit is not cut, only the answer after it.
TEST(HttpAnswerLimit, counts_from_the_end_of_the_request_body) {
    RawHttpServer server([](RawConnection& c) { c.send(raw_response(201, "Created", "{}")); });
    Request r = post(server.base_url() + "sendFile", "");
    // A limit that a loaded machine still answers within, and an upload
    // more than twice as long.
    r.timeout = 5000ms;
    r.answer_limit = 400ms;
    Request::BodyStream slow;
    slow.size = 8;
    slow.read = [](std::uint64_t, char* out, std::size_t) -> std::size_t {
        std::this_thread::sleep_for(120ms);  // 960 ms for the whole body
        *out = 'b';
        return 1;
    };
    r.body_stream = slow;
    const Response response = perform(r);
    ASSERT_TRUE(response.ok()) << response.error;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body(), "bbbbbbbb");
}

TEST(HttpStreaming, chunks_reach_the_reader_and_false_aborts) {
    TestServer server;
    server.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(300000, 'z'), "application/octet-stream");
    });
    server.start();
    Request r = get(server.base_url() + "big");
    std::size_t total = 0;
    r.on_body_chunk = [&](std::string_view chunk) {
        total += chunk.size();
        return true;
    };
    const Response whole = perform(r);
    EXPECT_TRUE(whole.ok()) << whole.error;
    EXPECT_EQ(total, 300000u);
    EXPECT_TRUE(whole.body.empty());

    r.on_body_chunk = [](std::string_view) { return false; };
    EXPECT_FALSE(perform(r).transport_ok);
}

// ---- answer size bounds ----------------------------------------------------

constexpr std::size_t MiB = std::size_t{1} << 20;
// What an endless answer may send before the test gives up on the client
// ever stopping; far past every bound and the socket buffers.
constexpr std::size_t ENDLESS = 256 * MiB;

const std::string CHUNKED_HEAD = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

TEST(HttpBodyBound, body_up_to_the_bound_is_kept_and_one_byte_more_fails) {
    struct Case {
        const char* name;
        bool chunked;
        std::size_t size;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {"length_at_bound", false, MiB, true, ""},
        {"length_past_bound", false, MiB + 1, false,
         "The answer is larger than 1048576 bytes (Content-Length: 1048577)"},
        {"chunked_at_bound", true, MiB, true, ""},
        {"chunked_past_bound", true, MiB + 1, false, "The answer is larger than 1048576 bytes; reading stopped there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server([&](RawConnection& conn) {
            const std::string body(c.size, 'b');
            if (!c.chunked) {
                conn.send(raw_response(200, "OK", body));
                return;
            }
            char size_line[32];
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", body.size());
            conn.send(CHUNKED_HEAD + size_line + body + "\r\n0\r\n\r\n");
        });
        const Response r = perform(get(server.base_url()));
        EXPECT_EQ(r.ok(), c.ok) << r.error;
        EXPECT_EQ(r.too_large, !c.ok);
        EXPECT_EQ(r.body.size(), c.ok ? c.size : 0u);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(HttpBodyBound, announced_gigabytes_fail_before_any_body_arrives) {
    for (const std::string length : {"1500000000", "99999999999999999999999999"}) {
        SCOPED_TRACE(length);
        std::atomic<bool> released{false};
        RawHttpServer server([&](RawConnection& conn) {
            // Only the head: a client waiting for the body would stall here.
            conn.send("HTTP/1.1 200 OK\r\nContent-Length: " + length + "\r\n\r\n");
            stall(released, 10s);
        });
        Request request = get(server.base_url());
        request.timeout = 10000ms;
        const Response r = perform(request);
        released = true;
        EXPECT_FALSE(r.transport_ok);
        EXPECT_TRUE(r.too_large);
        EXPECT_EQ(r.error, "The answer is larger than 1048576 bytes (Content-Length: " + length + ")");
    }
}

// An endless answer of each kind stops at the bound: the client closes the
// connection, so the server's sending fails long before ENDLESS.
TEST(HttpBodyBound, endless_answers_stop_at_the_bound_and_close_the_connection) {
    struct Case {
        const char* name;
        std::string head;
        std::function<void(Request&)> adjust;
        std::string error_start;
    };
    const Case cases[] = {
        {"stored_body", CHUNKED_HEAD, [](Request&) {}, "The answer is larger than 1048576 bytes"},
        {"streamed_body", CHUNKED_HEAD, [](Request& r) { r.on_body_chunk = [](std::string_view) { return true; }; },
         "The answer is larger than 1048576 bytes"},
        {"error_status_body", "HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n", [](Request&) {},
         "The answer is larger than 1048576 bytes"},
        {"redirect_body", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nTransfer-Encoding: chunked\r\n\r\n",
         [](Request&) {}, "The answer is larger than 1048576 bytes"},
        {"own_smaller_bound", CHUNKED_HEAD, [](Request& r) { r.max_body_bytes = 64 * 1024; },
         "The answer is larger than 65536 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::size_t> sent{0};
        {
            RawHttpServer server([&](RawConnection& conn) {
                sent = conn.send_chunked_until_closed(c.head, std::string(16384, 'e'), ENDLESS);
            });
            Request request = get(server.base_url());
            c.adjust(request);
            const Response r = perform(request);
            EXPECT_FALSE(r.transport_ok);
            EXPECT_TRUE(r.too_large);
            EXPECT_EQ(r.error.rfind(c.error_start, 0), 0u) << r.error;
            EXPECT_TRUE(r.body.empty() || r.body.size() <= 64 * 1024);
        }
        EXPECT_LT(sent, ENDLESS) << "the client went on reading";
    }
}

TEST(HttpBodyBound, endless_headers_fail_and_close_the_connection) {
    std::atomic<bool> gave_up{false};
    RawHttpServer server([&](RawConnection& conn) {
        conn.send("HTTP/1.1 200 OK\r\n");
        const std::string line = "X-Filler: " + std::string(1000, 'h') + "\r\n";
        std::size_t sent = 0;
        while (sent < ENDLESS && conn.send(line)) sent += line.size();
        gave_up = sent >= ENDLESS;
    });
    const Response r = perform(get(server.base_url()));
    EXPECT_FALSE(r.transport_ok);
    EXPECT_TRUE(r.too_large);
    EXPECT_EQ(r.error, "The answer's headers are larger than 262144 bytes");
    EXPECT_FALSE(gave_up);
}

TEST(HttpBodyBound, without_a_bound_a_streamed_body_passes_whole) {
    const std::size_t size = 3 * MiB + 5;
    RawHttpServer server([&](RawConnection& conn) { conn.send(raw_response(200, "OK", std::string(size, 's'))); });
    Request request = get(server.base_url());
    request.max_body_bytes = std::nullopt;
    std::size_t streamed = 0;
    request.on_body_chunk = [&](std::string_view chunk) {
        streamed += chunk.size();
        return true;
    };
    const Response r = perform(request);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(streamed, size);
}

// A body of `size` bytes produced on request: byte i is 'a' + i % 26.
Request::BodyStream letters(std::uint64_t size, std::function<void(std::uint64_t offset)> before = {}) {
    Request::BodyStream stream;
    stream.size = size;
    stream.read = [size, before](std::uint64_t offset, char* out, std::size_t room) {
        if (before)
            before(offset);
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(room, size - offset));
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + (offset + i) % 26);
        return n;
    };
    return stream;
}

std::string letters_text(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
    return out;
}

TEST(HttpBodyStream, arrives_whole_with_its_length_announced) {
    RawHttpServer server([](RawConnection& c) { c.send(raw_response(200, "OK", "{}")); });
    for (const std::uint64_t size : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3} << 20}) {
        Request r = post(server.base_url() + "s", "ignored");
        r.body_stream = letters(size);
        const Response answer = perform(r);
        EXPECT_TRUE(answer.ok()) << answer.error;
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].body(), "");
    EXPECT_EQ(seen[1].body(), "a");
    EXPECT_TRUE(seen[2].body() == letters_text(3 << 20));
    EXPECT_NE(seen[2].head().find("Content-Length: " + std::to_string(3 << 20) + "\r\n"), std::string::npos);
}

TEST(HttpBodyStream, a_failure_producing_the_body_aborts_the_request_with_its_text) {
    RawHttpServer server([](RawConnection& c) { c.send(raw_response(200, "OK", "{}")); });
    constexpr std::uint64_t size = 4 << 20;
    struct Case {
        Request::BodyStream stream;
        std::string error;
    };
    Request::BodyStream short_stream = letters(size);
    short_stream.read = [inner = short_stream.read](std::uint64_t offset, char* out, std::size_t room) {
        return offset >= (2 << 20) ? std::size_t{0} : inner(offset, out, room);
    };
    const Case cases[] = {
        {letters(size,
                 [](std::uint64_t offset) {
                     if (offset >= (1 << 20))
                         throw std::runtime_error("disk gone");
                 }),
         "Request body: disk gone"},
        {short_stream, "Request body: the request body ended " + std::to_string(size - (2 << 20)) + " bytes early"},
    };
    for (const Case& c : cases) {
        Request r = post(server.base_url() + "s", "");
        r.body_stream = c.stream;
        const Response answer = perform(r);
        EXPECT_FALSE(answer.transport_ok);
        EXPECT_EQ(answer.error, c.error);
    }
    // The receiver never saw a whole request.
    EXPECT_TRUE(server.requests().empty());
}

std::string query_encoded(const std::string& value) {
    std::string out;
    for (const unsigned char c : value) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
}

// Two servers: the origin that redirects and another origin (another port).
class HttpRedirects : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto* s : {&origin, &other}) {
            s->server().Get("/landing",
                            [this](const httplib::Request& req, httplib::Response& res) { record(req, res); });
            s->server().Post("/landing",
                             [this](const httplib::Request& req, httplib::Response& res) { record(req, res); });
        }
        origin.server().set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            if (req.path != "/go")
                return httplib::Server::HandlerResponse::Unhandled;
            res.status = std::stoi(req.get_param_value("status"));
            res.set_header("Location", req.get_param_value("to"));
            return httplib::Server::HandlerResponse::Handled;
        });
        origin.start();
        other.start();
    }
    void record(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen.push_back({req.method, req.get_header_value("X-Api-Key"), req.get_header_value("Content-Type"), req.body});
        res.set_content("landed", "text/plain");
    }
    std::string go(int status, const std::string& to) {
        return origin.base_url() + "go?status=" + std::to_string(status) + "&to=" + query_encoded(to);
    }
    struct Seen {
        std::string method, key, content_type, body;
    };
    TestServer origin, other;
    std::mutex mutex;
    std::vector<Seen> seen;
};

TEST_F(HttpRedirects, api_key_stays_within_the_origin) {
    const std::string localhost_same_port = "http://localhost:" + std::to_string(origin.port()) + "/landing";
    const std::pair<std::string, std::string> cases[] = {
        {origin.base_url() + "landing", "secret"},  // same origin keeps it
        {"/landing", "secret"},                     // a relative Location too
        {other.base_url() + "landing", ""},         // another port is another origin
        {localhost_same_port, ""},                  // another host name as well
    };
    for (const auto& [to, key] : cases) {
        seen.clear();
        const Response r = perform(get(go(302, to), {{"X-Api-Key", "secret"}, {"Accept", "text/plain"}}));
        ASSERT_TRUE(r.ok()) << to << ": " << r.error;
        EXPECT_EQ(r.body, "landed");
        ASSERT_EQ(seen.size(), 1u) << to;
        EXPECT_EQ(seen[0].key, key) << to;
    }
}

TEST_F(HttpRedirects, post_becomes_get_on_301_302_303_and_stays_post_on_307_308) {
    const std::pair<int, std::string> cases[] = {
        {301, "GET"}, {302, "GET"}, {303, "GET"}, {307, "POST"}, {308, "POST"}};
    for (const auto& [status, method] : cases) {
        seen.clear();
        const Response r = perform(post(go(status, "/landing"), R"({"a":1})", {{"Content-Type", "application/json"}}));
        ASSERT_TRUE(r.ok()) << status << ": " << r.error;
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, method) << status;
        EXPECT_EQ(seen[0].body, method == "POST" ? R"({"a":1})" : "") << status;
        EXPECT_EQ(seen[0].content_type, method == "POST" ? "application/json" : "") << status;
        EXPECT_EQ(r.url, origin.base_url() + "landing");
    }
}

TEST_F(HttpRedirects, a_streamed_body_is_produced_again_on_307_and_dropped_on_303) {
    const std::pair<int, std::string> cases[] = {{303, ""}, {307, letters_text(100000)}};
    for (const auto& [status, body] : cases) {
        seen.clear();
        Request r = post(go(status, "/landing"), "");
        r.body_stream = letters(100000);
        const Response answer = perform(r);
        ASSERT_TRUE(answer.ok()) << status << ": " << answer.error;
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_TRUE(seen[0].body == body) << status;
    }
}

TEST_F(HttpRedirects, endless_redirects_end_with_a_failure) {
    origin.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    Request r = get(origin.base_url() + "loop");
    r.max_redirects = 3;
    const Response response = perform(r);
    EXPECT_FALSE(response.transport_ok);
    EXPECT_EQ(response.error, "Exceeded 3 redirects.");
}

class HttpTls : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::TestTls tls = testing::make_test_tls(dir.path());
};

// Trusting only the roots of another CA bundle: the server's chain ends in a
// root outside it.
TEST_F(HttpTls, server_signed_by_another_ca_is_refused) {
    TestServer server(tls.server_cert.string(), tls.server_key.string());
    std::atomic<int> hits{0};
    server.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("secret answer", "text/plain");
    });
    server.start();
    testing::TempDir other_dir;
    Request r = get(server.base_url());
    r.ca_file = testing::make_test_tls(other_dir.path()).ca_cert.string();
    const Response refused = perform(r);
    EXPECT_FALSE(refused.transport_ok);
    EXPECT_TRUE(testing::is_certificate_refusal(refused.error)) << refused.error;
    EXPECT_EQ(hits, 0);
}

TEST_F(HttpTls, server_not_signed_by_a_trusted_root_is_refused) {
    TestServer server(tls.server_cert.string(), tls.server_key.string());
    std::atomic<int> hits{0};
    server.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("secret answer", "text/plain");
    });
    server.start();
    const Response r = perform(get(server.base_url()));
    EXPECT_FALSE(r.transport_ok);
    EXPECT_TRUE(testing::is_certificate_refusal(r.error)) << r.error;
    EXPECT_EQ(hits, 0);

    Request trusted = get(server.base_url());
    trusted.ca_file = tls.ca_cert.string();
    const Response ok = perform(trusted);
    EXPECT_TRUE(ok.ok()) << ok.error;
    EXPECT_EQ(ok.body, "secret answer");
}

TEST_F(HttpTls, redirect_from_https_to_http_is_refused) {
    TestServer plain;
    std::atomic<int> plain_hits{0};
    plain.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
        ++plain_hits;
        res.set_content("plain", "text/plain");
    });
    plain.start();
    TestServer secure(tls.server_cert.string(), tls.server_key.string());
    secure.server().Get("/",
                        [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.base_url()); });
    secure.start();

    Request r = get(secure.base_url(), {{"X-Api-Key", "secret"}});
    r.ca_file = tls.ca_cert.string();
    const Response response = perform(r);
    EXPECT_FALSE(response.transport_ok);
    EXPECT_NE(response.error.find("https to http"), std::string::npos) << response.error;
    EXPECT_EQ(plain_hits, 0);
}

// Answers with neither Content-Length nor chunks: the body ends where the
// connection does. How the server ends it, after the whole body:
struct ConnectionEnd {
    const char* name;
    std::function<void(testing::RawTlsConnection&)> end;
};
const ConnectionEnd close_notify_then_close{"close_notify, then the close",
                                            [](testing::RawTlsConnection& c) { c.send_close_notify(); }};
const ConnectionEnd close_notify_held_open{"close_notify, connection held open", [](testing::RawTlsConnection& c) {
                                               c.send_close_notify();
                                               c.wait_for_peer_close(10000);
                                           }};
const ConnectionEnd close_without_close_notify{"the close without close_notify", [](testing::RawTlsConnection&) {}};
const ConnectionEnd silence_held_open{"no close_notify, connection held open",
                                      [](testing::RawTlsConnection& c) { c.wait_for_peer_close(10000); }};

const std::string close_delimited_head =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
const std::string close_delimited_body = std::string(20000, 'b') + "end";

Response fetch_close_delimited(const testing::TestTls& tls, const ConnectionEnd& how) {
    testing::RawTlsServer server(tls.server_cert.string(), tls.server_key.string(), [&](testing::RawTlsConnection& c) {
        c.send(close_delimited_head + close_delimited_body);
        how.end(c);
    });
    Request r = get(server.base_url());
    r.ca_file = tls.ca_cert.string();
    r.timeout = std::chrono::milliseconds(1500);
    return perform(r);
}

// On every system the exchange ends by the request's time limit at the
// latest: with the whole body, or as a failure that hands out no body. A
// server that goes silent without ending the connection is a time-out, never
// an answer. Under Wine every case fails: its Schannel does not report the
// server's close_notify, so curl takes a close for an abrupt one ("Failure
// when receiving data from the peer") and waits on a connection held open
// after it until the time limit.
TEST_F(HttpTls, answer_ended_only_by_the_connection_is_whole_or_a_failure) {
    for (const ConnectionEnd* end :
         {&close_notify_then_close, &close_notify_held_open, &close_without_close_notify, &silence_held_open}) {
        const ConnectionEnd& how = *end;
        SCOPED_TRACE(how.name);
        const Response answer = fetch_close_delimited(tls, how);
        if (answer.ok()) {
            EXPECT_FALSE(answer.header("Content-Length").has_value());
            EXPECT_EQ(answer.body, close_delimited_body);
        } else {
            EXPECT_FALSE(answer.transport_ok);
            EXPECT_TRUE(answer.body.empty());
            EXPECT_FALSE(answer.error.empty());
        }
        if (&how == &silence_held_open) {
            EXPECT_FALSE(answer.transport_ok);
            EXPECT_NE(answer.error.find("Read timed out"), std::string::npos) << answer.error;
        }
    }
}

TEST_F(HttpTls, answer_ended_by_close_notify_is_delivered_whole) {
    for (const auto& how : {close_notify_then_close, close_notify_held_open}) {
        SCOPED_TRACE(how.name);
        const Response answer = fetch_close_delimited(tls, how);
        ASSERT_TRUE(answer.ok()) << answer.error;
        EXPECT_EQ(answer.body, close_delimited_body);
    }
}

TEST_F(HttpTls, https_only_refuses_plain_urls) {
    TestServer plain;
    std::atomic<int> hits{0};
    plain.server().Get("/", [&](const httplib::Request&, httplib::Response&) { ++hits; });
    plain.start();
    Request r = get(plain.base_url());
    r.https_only = true;
    const Response response = perform(r);
    EXPECT_FALSE(response.transport_ok);
    EXPECT_NE(response.error.find("not https"), std::string::npos) << response.error;
    EXPECT_EQ(hits, 0);
}

// Sets environment variables for its lifetime, as a login script would.
class ScopedEnv {
public:
    void set(const char* name, const std::string& value) {
        remember(name);
        testing::set_env(name, value);
    }
    void unset(const char* name) {
        remember(name);
        testing::unset_env(name);
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                testing::set_env(it->first.c_str(), *it->second);
            } else {
                testing::unset_env(it->first.c_str());
            }
        }
    }

private:
    void remember(const char* name) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The proxy variables of the environment are not Brenvik's settings: a proxy
// named there never sees a request (nor its X-Api-Key), whether the gateway
// is on loopback or a name only a proxy could resolve.
TEST(HttpProxy, a_proxy_named_in_the_environment_receives_nothing) {
    std::atomic<int> proxied{0};
    RawHttpServer proxy([&](RawConnection& c) {
        ++proxied;
        c.send(raw_response(200, "OK", "from the proxy"));
    });
    RawHttpServer gateway([](RawConnection& c) { c.send(raw_response(200, "OK", "from the gateway")); });
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    struct Case {
        const char* variable;
        std::string url;
        bool reaches_gateway;
    };
    const Case cases[] = {
        {"http_proxy", gateway.base_url() + "api/sessions/s", true},
        {"ALL_PROXY", gateway.base_url() + "api/sessions/s", true},
        {"all_proxy", "http://gateway.brenvik.invalid/api/", false},
        {"http_proxy", "http://gateway.brenvik.invalid/api/", false},
        {"https_proxy", "https://gateway.brenvik.invalid/api/", false},
        {"HTTPS_PROXY", "https://gateway.brenvik.invalid/api/", false},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            env.unset(name);
        }
        env.set(c.variable, proxy_url);
        const Response r = perform(get(c.url, {{"X-Api-Key", "secret"}}));
        EXPECT_EQ(proxied, 0) << c.variable << " " << c.url;
        EXPECT_EQ(r.ok(), c.reaches_gateway) << c.variable << " " << c.url << ": " << r.error;
        if (c.reaches_gateway) {
            EXPECT_EQ(r.body, "from the gateway");
        }
    }
}

}  // namespace
}  // namespace brenvik::http
