/*
 * Serves TLS connections one after another on a background thread. The constructor loads the
 * certificate, opens the listener and starts the thread, whose loop accepts a socket, does the
 * handshake, reads the request head and calls the handler. The loop owns the SSL object and the
 * socket, so a RawTlsConnection is usable only during that call.
 */
#include "tests/support/raw_tls_server.h"

#include "tests/support/loopback_listener.h"
#include "tests/support/socket_ops.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <stdexcept>

namespace brenvik::testing {

bool RawTlsConnection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent));
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void RawTlsConnection::send_close_notify() {
    SSL_shutdown(ssl_);
}

// Reads the socket beneath TLS and discards the bytes, so the SSL object cannot read on
// afterwards. A receive error counts as a close too.
bool RawTlsConnection::wait_for_peer_close(int limit_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        if (!sockets::wait_readable(fd_, 20))
            continue;
        if (sockets::receive_some(fd_, buffer, sizeof buffer) <= 0)
            return true;  // the peer closed (its own alert, if any, is ignored)
    }
    return false;
}

bool RawTlsConnection::read_request() {
    char buffer[4096];
    while (head_.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl_, buffer, sizeof buffer);
        // The size is tested before the append, so head_ can reach 65536 + 4096 bytes. It may also
        // hold body bytes that came with the blank line.
        if (n <= 0 || head_.size() > 65536)
            return false;
        head_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

RawTlsServer::RawTlsServer(const std::string& cert_file, const std::string& key_file, Handler handler)
    : handler_(std::move(handler)), ctx_(SSL_CTX_new(TLS_server_method())) {
    if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        // The destructor does not run when a constructor throws; SSL_CTX_free accepts null.
        SSL_CTX_free(ctx_);
        throw std::runtime_error("raw TLS test server could not load its certificate");
    }
    const auto listener = listen_on_loopback("raw TLS test server");
    listen_fd_ = listener.fd;
    port_ = listener.port;
    // Started last, because serve() uses the context and the listener at once.
    thread_ = std::thread([this] { serve(); });
}

RawTlsServer::~RawTlsServer() {
    stopping_ = true;
    sockets::shut_down(listen_fd_);
    thread_.join();
    sockets::close_socket(listen_fd_);
    SSL_CTX_free(ctx_);
}

void RawTlsServer::serve() {
    while (!stopping_) {
        // The 50 ms limit bounds how long a raised stopping_ goes unseen; the second test catches
        // a wake-up caused by the destructor's shutdown.
        if (!sockets::wait_readable(listen_fd_, 50) || stopping_)
            continue;
        const int fd = sockets::accept_connection(listen_fd_);
        if (fd < 0)
            continue;
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            RawTlsConnection connection(ssl, fd);
            if (connection.read_request()) {
                handler_(connection);
            }
        }
        // The error queue belongs to the thread, so entries of a failed handshake would otherwise
        // stay for the next connection.
        ERR_clear_error();
        // SSL_free sends no alert and leaves a descriptor given by SSL_set_fd open, hence the
        // separate close.
        SSL_free(ssl);
        sockets::shut_down(fd);
        sockets::close_socket(fd);
    }
}

}  // namespace brenvik::testing
