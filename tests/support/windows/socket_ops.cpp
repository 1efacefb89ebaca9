/*
 * Implements the shared socket calls with Winsock. listen_on_loopback is the one that starts
 * Winsock, so it has to come before the others. Sockets travel as int and are widened again by
 * handle() at each call, while clamp_size() fits lengths to Winsock's int parameters.
 */
#include "tests/support/socket_ops.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <climits>

namespace brenvik::testing::sockets {
namespace {

// Winsock counts its users; one start for the life of the test process.
void start_winsock() {
    // A failed start is not reported here; socket() then fails and the caller gets -1.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// Going through unsigned int prevents sign extension: on 64-bit, 0x80000004 held in an int would
// otherwise become 0xFFFFFFFF80000004.
SOCKET handle(int socket) {
    return static_cast<SOCKET>(static_cast<unsigned int>(socket));
}

// A larger size is cut to INT_MAX, so the caller sees a short count and has to loop.
int clamp_size(std::size_t size) {
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

}  // namespace

Listening listen_on_loopback(int backlog) {
    start_winsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The zeroed port asks the system to choose one; getsockname then overwrites addr with the
    // port actually bound.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s, backlog) != 0 || ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (s != INVALID_SOCKET) {
            ::closesocket(s);
        }
        return {-1, 0};
    }
    return {static_cast<int>(s), ntohs(addr.sin_port)};
}

bool wait_readable(int socket, int timeout_ms) {
    WSAPOLLFD p{handle(socket), POLLRDNORM, 0};
    // A hang-up counts as readable, so that the caller goes on to receive and sees the end. A
    // timeout or a failed poll gives false.
    return ::WSAPoll(&p, 1, timeout_ms) > 0 && (p.revents & (POLLRDNORM | POLLHUP));
}

int accept_connection(int listening_socket) {
    const SOCKET s = ::accept(handle(listening_socket), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : static_cast<int>(s);
}

long send_some(int socket, const char* data, std::size_t size) {
    return ::send(handle(socket), data, clamp_size(size), 0);
}

long receive_some(int socket, char* buffer, std::size_t size) {
    return ::recv(handle(socket), buffer, clamp_size(size), 0);
}

void shut_down(int socket) {
    ::shutdown(handle(socket), SD_BOTH);
}

void close_socket(int socket) {
    ::closesocket(handle(socket));
}

}  // namespace brenvik::testing::sockets
