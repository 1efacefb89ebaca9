// A listening TCP socket on 127.0.0.1 with a port the kernel chose, for the
// tests' hand-written servers.
#pragma once

namespace brenvik::testing {

struct LoopbackListener {
    int fd;
    int port;
};

// Throws std::runtime_error naming `what` when the socket cannot listen.
LoopbackListener listen_on_loopback(const char* what, int backlog = 16);

}  // namespace brenvik::testing
