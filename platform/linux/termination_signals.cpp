// SIGTERM/SIGINT through a self-pipe: the handler only writes one byte; a
// socket notifier on the GUI thread reads it and runs the quit path there.
#include "platform/termination_signals.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace brenvik::platform {
namespace {

int signal_fds[2] = {-1, -1};

void on_signal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signal_fds[0], &byte, 1);
}

}  // namespace

void capture_termination_requests() {
    if (signal_fds[0] >= 0) {
        return;
    }
    // Non-blocking both ways: a flood of signals never blocks the handler,
    // and one wake-up serves every signal that arrived before it. A signal
    // before the handler is installed stays in the pair until then.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_fds) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void install_termination_handler(QObject* context, std::function<void()> on_request) {
    capture_termination_requests();
    if (signal_fds[1] < 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signal_fds[1], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [request = std::move(on_request)] {
        char bytes[64];
        while (::read(signal_fds[1], bytes, sizeof bytes) > 0) {
        }
        request();
    });
}

}  // namespace brenvik::platform
