// A loopback server that hands each connection's raw request bytes to a
// handler, for tests that must see the request exactly as sent (header order
// and spelling, the undecoded request target) or answer in broken ways.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brenvik::testing {

class RawConnection {
public:
    explicit RawConnection(int fd) : fd_(fd) {}
    // The request head (up to and including the blank line) and the body
    // announced by Content-Length.
    const std::string& head() const { return head_; }
    const std::string& body() const { return body_; }
    // The request line, e.g. "GET /a%2Fb HTTP/1.1".
    std::string request_line() const;
    // Header lines after the request line, in the order sent, without CR LF.
    std::vector<std::string> header_lines() const;
    // False once the peer no longer takes bytes.
    bool send(const std::string& bytes);
    // Sends `head` (status line and headers, "Transfer-Encoding: chunked"
    // among them, up to the blank line) and then `chunk` as one chunk after
    // another until the peer stops reading or `limit` body bytes went out;
    // the body bytes sent.
    std::size_t send_chunked_until_closed(const std::string& head, const std::string& chunk, std::size_t limit);

private:
    friend class RawHttpServer;
    bool read_request();
    int fd_;
    std::string head_;
    std::string body_;
};

class RawHttpServer {
public:
    using Handler = std::function<void(RawConnection&)>;
    explicit RawHttpServer(Handler handler);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Copies of the requests served so far.
    std::vector<RawConnection> requests();

private:
    void serve();
    Handler handler_;
    int listen_fd_ = -1;
    int port_ = 0;
    bool stopping_ = false;
    std::mutex mutex_;
    std::vector<RawConnection> seen_;
    std::thread thread_;
};

// An HTTP/1.1 answer with Content-Length and "Connection: close".
std::string raw_response(int status, const std::string& reason, const std::string& body,
                         const std::vector<std::string>& extra_headers = {});

}  // namespace brenvik::testing
