// Starts a program as a child process with its own environment and output
// files, and ends it: the end-to-end tests run the real binaries this way.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brenvik::testing {

class ChildProcess {
public:
    struct Spec {
        std::string program;
        std::vector<std::string> args;
        // Added to (or replacing in) the test's own environment.
        std::map<std::string, std::string> env;
        std::vector<std::string> unset_env;
        std::filesystem::path stdout_file;
        std::filesystem::path stderr_file;
        std::filesystem::path working_dir;  // empty: the test's own
    };

    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const Spec& spec);
    // A child still running is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void send_signal(int signal);
    // The exit status (128 + signal number for a child ended by a signal),
    // or nothing when it is still running after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);

private:
    bool reap(int options);

    pid_t pid_ = -1;
    std::optional<int> exit_status_;
};

// A port on 127.0.0.1 that was free a moment ago.
int free_loopback_port();

// Polls `condition` every 20 ms until it holds or `limit` passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace brenvik::testing
