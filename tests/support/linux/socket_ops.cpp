/*
 * Wraps the POSIX socket calls in plain functions on int descriptors, so that servers built on
 * them need no system headers. Failures come back as return values, never as exceptions, and
 * whoever receives a descriptor closes it.
 */
#include "tests/support/socket_ops.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brenvik::testing::sockets {

Listening listen_on_loopback(int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    // The port stays zero from the initialiser, so the kernel picks a free one; getsockname then
    // reads it back into addr.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return {-1, 0};
    }
    return {fd, ntohs(addr.sin_port)};
}

bool wait_readable(int socket, int timeout_ms) {
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0 && (p.revents & POLLIN);
}

int accept_connection(int listening_socket) {
    return ::accept(listening_socket, nullptr, nullptr);
}

long send_some(int socket, const char* data, std::size_t size) {
    // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE and end the test
    // process.
    return ::send(socket, data, size, MSG_NOSIGNAL);
}

long receive_some(int socket, char* buffer, std::size_t size) {
    return ::recv(socket, buffer, size, 0);
}

void shut_down(int socket) {
    ::shutdown(socket, SHUT_RDWR);
}

void close_socket(int socket) {
    ::close(socket);
}

}  // namespace brenvik::testing::sockets
