/*
 * Serves one connection at a time on its own thread: it reads a whole request, records a copy,
 * runs the handler and closes the socket. The mutex guards the recorded requests and the stop
 * flag, which the test's thread also touches. A connection that ends before its request is
 * complete is neither recorded nor handled.
 */
#include "tests/support/raw_http_server.h"

#include "tests/support/loopback_listener.h"
#include "tests/support/socket_ops.h"
#include "util/text.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace brenvik::testing {

std::string RawConnection::request_line() const {
    return head_.substr(0, head_.find("\r\n"));
}

std::vector<std::string> RawConnection::header_lines() const {
    std::vector<std::string> lines;
    std::size_t at = head_.find("\r\n") + 2;
    for (;;) {
        const auto end = head_.find("\r\n", at);
        // The blank line shows up as a CR LF right at the start position, which ends the headers.
        if (end == std::string::npos || end == at)
            break;
        lines.push_back(head_.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

bool RawConnection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = sockets::send_some(fd_, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t RawConnection::send_chunked_until_closed(const std::string& head, const std::string& chunk,
                                                     std::size_t limit) {
    char size_line[32];
    // Chunk sizes are hexadecimal on the wire: 4096 bytes are announced as "1000".
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    const std::string framed = size_line + chunk + "\r\n";
    std::size_t sent = 0;
    if (!send(head)) {
        return 0;
    }
    // The limit is checked before each chunk, so the last may pass it: limit 10 with 4-byte chunks
    // sends 12. No closing zero-size chunk is sent, so the body stays unfinished.
    while (sent < limit && send(framed)) {
        sent += chunk.size();
    }
    return sent;
}

bool RawConnection::read_request() {
    std::string data;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                head_ = data.substr(0, head_end + 4);
                for (const auto& line : header_lines()) {
                    if (line.size() > 15 &&
                        text::iequals_ascii(std::string_view(line).substr(0, 15), "Content-Length:")) {
                        // The name with its colon is 15 characters long, and strtoul skips the
                        // space after it. Without this header the length stays 0 and the request
                        // ends with its head.
                        length = std::strtoul(line.c_str() + 15, nullptr, 10);
                    }
                }
            }
        }
        // The 4 is the blank line's CR LF CR LF: with head_end at 36 and a length of 5, 45 bytes
        // must have arrived.
        if (head_end != std::string::npos && data.size() >= head_end + 4 + length) {
            body_ = data.substr(head_end + 4, length);
            return true;
        }
        const auto n = sockets::receive_some(fd_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
    const auto listener = listen_on_loopback("raw test server");
    listen_fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
}

RawHttpServer::~RawHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    sockets::shut_down(listen_fd_);
    // Join before closing, or the thread could go on using a descriptor number the system has
    // already given to something else. A handler still running is waited for.
    thread_.join();
    sockets::close_socket(listen_fd_);
}

std::vector<RawConnection> RawHttpServer::requests() {
    std::lock_guard lock(mutex_);
    return seen_;
}

void RawHttpServer::serve() {
    for (;;) {
        // The timeout bounds how long a stop can go unnoticed while no client connects.
        const bool readable = sockets::wait_readable(listen_fd_, 50);
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
        }
        if (!readable)
            continue;
        const int fd = sockets::accept_connection(listen_fd_);
        if (fd < 0)
            continue;
        RawConnection connection(fd);
        if (connection.read_request()) {
            {
                // Recorded before the handler answers, so a client that has its answer finds the
                // request in requests(). The lock is released first, so a handler may call
                // requests() itself.
                std::lock_guard lock(mutex_);
                seen_.push_back(connection);
            }
            handler_(connection);
        }
        sockets::shut_down(fd);
        sockets::close_socket(fd);
    }
}

std::string raw_response(int status, const std::string& reason, const std::string& body,
                         const std::vector<std::string>& extra_headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& h : extra_headers) out += h + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return out;
}

}  // namespace brenvik::testing
