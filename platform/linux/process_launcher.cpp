// Detached start by double fork: the intermediate child makes a new session
// and forks the program, then ends at once, so the program is adopted by init
// and never becomes our zombie. A close-on-exec pipe carries an exec failure
// back to the caller; end of file on it means the program was started.
#include "platform/process_launcher.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace brenvik::platform {
namespace {

[[noreturn]] void fail_in_child(int report_fd) {
    const int error = errno;
    ssize_t ignored = ::write(report_fd, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

std::system_error launch_error(int error, const std::filesystem::path& program) {
    return std::system_error(error, std::system_category(), "cannot start " + program.string());
}

}  // namespace

void start_detached(const std::filesystem::path& program) {
    // Everything the children need is prepared before fork: after it, only
    // async-signal-safe calls are allowed.
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        throw launch_error(errno, program);
    }

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw launch_error(error, program);
    }
    if (middle == 0) {
        ::close(report[0]);
        if (::setsid() < 0) {
            fail_in_child(report[1]);
        }
        const pid_t child = ::fork();
        if (child < 0) {
            fail_in_child(report[1]);
        }
        if (child == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            // Descriptors the program opened without close-on-exec (the
            // instance lock among them) must not stay open in the started one.
            ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
            ::execve(argv[0], argv, environ);
            fail_in_child(report[1]);
        }
        ::_exit(0);
    }

    ::close(report[1]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int child_error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof child_error)) {
        throw launch_error(child_error, program);
    }
}

}  // namespace brenvik::platform
