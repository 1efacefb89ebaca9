// A small request leaves in one piece: its head and body arrive in the
// server's first receive, instead of the head first and the body in a second
// write. Larger bodies and streamed ones still go out whole.
#include "tests/support/loopback_listener.h"
#include "tests/support/raw_tls_server.h"
#include "tests/support/socket_ops.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_tls.h"
#include "util/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace brenvik {
namespace {

namespace sockets = testing::sockets;

// Serves one request: keeps what its first receive got, reads the rest of
// the request by its Content-Length and answers 200.
class OneRequestServer {
public:
    // The listener is already listening before the thread starts, so a client may connect as soon
    // as the constructor returns. The thread starts in the body, after both strings exist, because
    // serve() writes to them.
    OneRequestServer() : listener_(testing::listen_on_loopback("one request")) {
        thread_ = std::thread([this] { serve(); });
    }
    // Joins before closing, since serve() may still be waiting on the listening socket. After
    // first_receive() the thread is no longer joinable and only the close is left.
    ~OneRequestServer() {
        if (thread_.joinable()) {
            thread_.join();
        }
        sockets::close_socket(listener_.fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port) + "/send"; }
    // After the exchange.
    const std::string& first_receive() {
        // The join makes both strings safe to read from the test's thread. It works once: joining
        // a second time would throw. whole() does not join, so it relies on this call having come
        // first.
        thread_.join();
        return first_;
    }
    const std::string& whole() const { return whole_; }

private:
    void serve() {
        // Bounds the wait to ten seconds, so a client that never connects leaves both strings
        // empty instead of hanging the join.
        if (!sockets::wait_readable(listener_.fd, 10000)) {
            return;
        }
        const int fd = sockets::accept_connection(listener_.fd);
        if (fd < 0) {
            return;
        }
        std::vector<char> buffer(1 << 20);
        for (;;) {
            const long n = sockets::receive_some(fd, buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            // A receive that gets here has at least one byte, so first_ is empty only on the first
            // one.
            if (first_.empty()) {
                first_.assign(buffer.data(), static_cast<std::size_t>(n));
            }
            whole_.append(buffer.data(), static_cast<std::size_t>(n));
            // The client keeps its connection open while it waits for the answer, so the end has
            // to be worked out from the bytes and not from a closed stream.
            if (complete()) {
                break;
            }
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        sockets::send_some(fd, answer.data(), answer.size());
        sockets::shut_down(fd);
        sockets::close_socket(fd);
    }
    bool complete() const {
        const auto head_end = whole_.find("\r\n\r\n");
        if (head_end == std::string::npos) {
            return false;
        }
        const auto at = whole_.find("Content-Length: ");
        // 16 is the length of the searched text, and stoul stops at the line's end. With the blank
        // line at 100 and a length of 3000, the request is complete at 3104 bytes. Without the
        // header the length counts as 0.
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(whole_.substr(at + 16));
        return whole_.size() >= head_end + 4 + length;
    }

    testing::LoopbackListener listener_;
    std::string first_;
    std::string whole_;
    std::thread thread_;
};

// The request must hold the blank line. A head that came alone gives an empty string.
std::string body_of(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

// Over TLS each write of the client is at least one record, and the server's
// reads return one record at a time: a body that comes with the head was
// handed over in the same write.
TEST(HttpOneWrite, a_small_body_goes_out_in_the_same_write_as_its_head) {
    testing::TempDir dir;
    const testing::TestTls tls = testing::make_test_tls(dir.path());
    const std::string json(3000, 'j');
    const std::string half = json.substr(0, 1500);
    const std::string rest = json.substr(1500);
    struct Case {
        const char* label;
        bool in_parts;
    };
    for (const Case c : {Case{"body", false}, Case{"body_parts", true}}) {
        // Declared before the server, whose handler writes to it by reference, so it outlives the
        // server.
        std::string first_read;
        testing::RawTlsServer server(
            tls.server_cert.string(), tls.server_key.string(), [&](testing::RawTlsConnection& connection) {
                first_read = connection.head();
                connection.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            });
        http::Request request;
        request.method = "POST";
        request.url = server.base_url() + "send";
        request.ca_file = tls.ca_cert.string();
        request.headers = {{"Content-Type", "application/json"}};
        if (c.in_parts) {
            request.body_parts = {half, rest};
        } else {
            request.body = json;
        }
        const http::Response response = http::perform(request);
        EXPECT_EQ(response.status, 200) << c.label << ": " << response.error;
        // The start of the body is enough to show that it came with the head; a head alone would
        // compare an empty string and fail.
        EXPECT_EQ(body_of(first_read).substr(0, 64), json.substr(0, 64))
            << c.label << ": the body came in a write of its own";
        // An Expect header would have the client wait for the server's consent between head and
        // body.
        EXPECT_EQ(first_read.find("Expect:"), std::string::npos) << c.label;
    }
}

TEST(HttpOneWrite, a_large_body_and_a_streamed_one_still_go_out_whole) {
    std::string document(3 * 1024 * 1024, '\0');
    // The repeating alphabet makes most lost or shifted pieces show in the comparison, which a
    // single repeated letter would not.
    for (std::size_t i = 0; i < document.size(); ++i) document[i] = static_cast<char>('a' + i % 26);
    {
        OneRequestServer server;
        http::Request request;
        request.method = "POST";
        request.url = server.url();
        request.body = document;
        EXPECT_EQ(http::perform(request).status, 200);
        // Called for its join; the returned text is not needed here.
        server.first_receive();
        EXPECT_EQ(body_of(server.whole()), document);
    }
    {
        OneRequestServer server;
        http::Request request;
        request.method = "POST";
        request.url = server.url();
        request.body_stream = http::Request::BodyStream{
            document.size(), [&](std::uint64_t offset, char* out, std::size_t room) {
                // The last piece is cut to what remains: at offset 3145000 of 3145728, a room of
                // 16384 yields 728 bytes.
                const std::size_t n = std::min<std::size_t>(room, document.size() - static_cast<std::size_t>(offset));
                std::copy_n(document.data() + offset, n, out);
                return n;
            }};
        EXPECT_EQ(http::perform(request).status, 200);
        server.first_receive();
        EXPECT_EQ(body_of(server.whole()), document);
    }
}

}  // namespace
}  // namespace brenvik
