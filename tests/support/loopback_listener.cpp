/*
 * Turns a failed listen into an exception naming the server; on success the caller owns the
 * descriptor and must close it.
 */
#include "tests/support/loopback_listener.h"

#include "tests/support/socket_ops.h"

#include <stdexcept>
#include <string>

namespace brenvik::testing {

LoopbackListener listen_on_loopback(const char* what, int backlog) {
    const auto listening = sockets::listen_on_loopback(backlog);
    if (listening.socket < 0) {
        throw std::runtime_error(std::string(what) + " could not listen");
    }
    return {listening.socket, listening.port};
}

}  // namespace brenvik::testing
