// A loopback HTTPS server, one connection at a time, whose handler writes
// the raw answer bytes through TLS and decides how the connection ends: for
// answers no HTTP library sends, such as a body ended only by the close.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace brenvik::testing {

class RawTlsConnection {
public:
    RawTlsConnection(SSL* ssl, int fd) : ssl_(ssl), fd_(fd) {}
    // The request head as read (up to the blank line).
    const std::string& head() const { return head_; }
    // False once the peer no longer takes bytes.
    bool send(const std::string& bytes);
    // Sends the TLS close_notify alert; the TCP connection stays open.
    void send_close_notify();
    // Keeps the TCP connection open until the peer closes it or `limit_ms`
    // passed; true when the peer closed it.
    bool wait_for_peer_close(int limit_ms);

private:
    friend class RawTlsServer;
    bool read_request();
    SSL* ssl_;
    int fd_;
    std::string head_;
};

class RawTlsServer {
public:
    using Handler = std::function<void(RawTlsConnection&)>;
    // After the handler returns the TCP connection is closed, with no further
    // TLS alert.
    RawTlsServer(const std::string& cert_file, const std::string& key_file, Handler handler);
    ~RawTlsServer();
    RawTlsServer(const RawTlsServer&) = delete;
    RawTlsServer& operator=(const RawTlsServer&) = delete;

    // "https://localhost:<port>/" (see TestServer::base_url).
    std::string base_url() const { return "https://localhost:" + std::to_string(port_) + "/"; }

private:
    void serve();
    Handler handler_;
    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace brenvik::testing
