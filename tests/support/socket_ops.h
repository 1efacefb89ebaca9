// The few socket calls the hand-written test servers make, over the system's
// own socket API (one file per system in tests/support/<system>/). A socket is
// an int as on POSIX; Winsock's handles fit in one.
#pragma once

#include <cstddef>

namespace brenvik::testing::sockets {

// A TCP socket listening on 127.0.0.1 at a port the system chose; the socket
// is -1 when that failed.
struct Listening {
    int socket;
    int port;
};
Listening listen_on_loopback(int backlog);

// Waits up to `timeout_ms` for a connection or data to read.
bool wait_readable(int socket, int timeout_ms);
// -1 on failure.
int accept_connection(int listening_socket);
// Bytes sent or received, <= 0 on failure or (for receive) the peer's end.
long send_some(int socket, const char* data, std::size_t size);
long receive_some(int socket, char* buffer, std::size_t size);
// Ends both directions, waking a thread blocked on the socket.
void shut_down(int socket);
void close_socket(int socket);

}  // namespace brenvik::testing::sockets
