/*
 * Gives the test process its own Xvfb and ends that server in TearDown. SetUp hands the server a
 * pipe as descriptor 3, reads the display number it writes there, sets DISPLAY and the Qt
 * platform, and only then calls test_app(). A failed step leaves its reason in skip_reason() and
 * returns before that call.
 */
#include "tests/window/xvfb_display.h"

#include "tests/window/window_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace brenvik::testing {

namespace {

std::string read_display(int fd) {
    std::string text;
    pollfd p{fd, POLLIN, 0};
    // The number may arrive in pieces, so reading goes on until a newline; the 10 s limit applies
    // afresh to each wait.
    while (text.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        char buffer[32];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    const auto end = text.find('\n');
    // Text without its newline could be a cut-off number and counts as no answer; "99\n" gives
    // "99".
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

}  // namespace

std::string& XvfbDisplay::skip_reason() {
    static std::string reason;
    return reason;
}

pid_t spawn_quiet(const char* const argv[]) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

void XvfbDisplay::SetUp() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        skip_reason() = "no pipe for Xvfb";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec, but the duplicate made as 3 lacks that flag and stays open
    // for -displayfd.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string size =
        std::to_string(kLaptopScreen.width()) + "x" + std::to_string(kLaptopScreen.height()) + "x24";
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", size.c_str(), "-nolisten", "tcp", nullptr};
    const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    // The parent's write end closes next, so a server that dies early gives read() an end of file
    // rather than a full wait.
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        // Keeps TearDown from signalling a process that was never started.
        pid_ = -1;
        skip_reason() = "Xvfb is not installed (tools/install-deps installs the xvfb package)";
        return;
    }
    const std::string display = read_display(fds[0]);
    ::close(fds[0]);
    if (display.empty()) {
        // pid_ stays set here, so TearDown still stops and reaps the silent server.
        skip_reason() = "Xvfb did not report a display within 10 s";
        return;
    }
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    test_app();
}

void XvfbDisplay::TearDown() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

}  // namespace brenvik::testing
