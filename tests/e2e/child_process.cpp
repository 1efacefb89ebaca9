/*
 * Forks and execs a program with prepared arguments, environment and output files, then tracks it
 * until it has been reaped. The constructor returns only once exec has succeeded, or throws with
 * the child's errno, which comes back through a pipe. From then on all questions about the child
 * go through reap(), which stores the exit status the first time waitpid delivers it. running(),
 * send_signal(), wait_exit() and the destructor rely on that stored status to leave a finished
 * child's pid alone.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace brenvik::testing {
namespace {

// Removals come before additions, so a name in both unset_env and env ends up set. The map also
// leaves one entry per name.
std::vector<std::string> child_environment(const ChildProcess::Spec& spec) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto eq = text.find('=');
        if (eq != std::string::npos) {
            env[text.substr(0, eq)] = text.substr(eq + 1);
        }
    }
    for (const auto& name : spec.unset_env) {
        env.erase(name);
    }
    for (const auto& [name, value] : spec.env) {
        env[name] = value;
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// The result points into `texts`, so that vector must outlive it and stay unchanged. execve finds
// the end of the list by the closing null pointer.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) {
        out.push_back(text.data());
    }
    out.push_back(nullptr);
    return out;
}

}  // namespace

ChildProcess::ChildProcess(const Spec& spec) {
    // Every string and array is built before the fork, because allocating memory in the child is
    // not async-signal-safe.
    std::vector<std::string> argv_texts{spec.program};
    argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
    auto env_texts = child_environment(spec);
    auto argv = pointers(argv_texts);
    auto envp = pointers(env_texts);
    const std::string out = spec.stdout_file.empty() ? std::string("/dev/null") : spec.stdout_file.string();
    const std::string err = spec.stderr_file.empty() ? std::string("/dev/null") : spec.stderr_file.string();
    const std::string dir = spec.working_dir.string();

    // The child reports a failed exec through this pipe; a successful exec
    // closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(report[0]);
        ::close(report[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls from here to exec. The child dies with
        // the test process, so a test killed by its time-out leaves nothing
        // running behind.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A blocked signal mask survives fork and exec. Clearing it keeps a mask set in the test
        // process from holding back the SIGTERM sent later.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in_fd = ::open("/dev/null", O_RDONLY);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 ||
            ::dup2(err_fd, 2) < 0 || (!dir.empty() && ::chdir(dir.c_str()) != 0)) {
            // errno is copied at once, since the write below may change it.
            const int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        }
        ::execve(spec.program.c_str(), argv.data(), envp.data());
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    ::close(report[1]);
    int child_errno = 0;
    // Blocks until exec closes the child's end (0 bytes read) or an errno arrives. The parent has
    // to close its own write end first, or end of file would never come.
    const auto got = ::read(report[0], &child_errno, sizeof child_errno);
    ::close(report[0]);
    if (got == sizeof child_errno) {
        // The destructor does not run when a constructor throws, so the failed child is reaped
        // here to leave no zombie.
        reap(0);
        throw std::runtime_error("cannot start " + spec.program + ": " + std::strerror(child_errno));
    }
}

ChildProcess::~ChildProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
}

bool ChildProcess::reap(int options) {
    // A second waitpid on a reaped child would fail, so the first result is kept and answers later
    // calls.
    if (exit_status_) {
        return true;
    }
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, options);
    // With WNOHANG, waitpid gives 0 while the child is still running.
    if (done != pid_) {
        return false;
    }
    // A child ended by SIGTERM (15) gives 143, by SIGKILL (9) 137.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool ChildProcess::running() {
    return !reap(WNOHANG);
}

void ChildProcess::send_signal(int signal) {
    // A child that has not been reaped keeps its pid, so the signal cannot reach an unrelated
    // process that was given the same number.
    if (running()) {
        ::kill(pid_, signal);
    }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds limit) {
    // The result of the wait is not needed: after a time-out exit_status_ is still empty, which is
    // the answer for a running child.
    eventually([&] { return !running(); }, limit);
    return exit_status_;
}

int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose, and getsockname() reads the choice back. The socket is closed
    // before returning, so another process may take the port before the caller does.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace brenvik::testing
