// The gateway simulator run as a child process on its own port, with
// helpers for its simulator-only calls.
#pragma once

#include "child_process.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace brenvik::testing {

using SimJson = nlohmann::ordered_json;

inline constexpr char SIM_API_KEY[] = "sim-test-key";

// Every byte but the unreserved ones (letters, digits, "-._~") as %XX.
std::string percent_encode(const std::string& text);

class SimProcess {
public:
    // Starts the simulator with `args`, its port file, messages file and
    // output in `work_dir`, and waits until it listens. Without an
    // "--api-key" in `args`, SIM_API_KEY is used.
    SimProcess(const std::filesystem::path& work_dir, std::vector<std::string> args = {});
    ~SimProcess();

    int port() const { return port_; }
    // "http://127.0.0.1:<port>/"
    std::string base_url() const;
    const std::filesystem::path& messages_file() const { return messages_file_; }
    const std::filesystem::path& stdout_file() const { return stdout_file_; }
    ChildProcess& process() { return *process_; }

    // A client for the gateway calls; it carries the key unless told not to.
    httplib::Client client(bool with_key = true) const;

    // Simulator-only calls; each fails the test on an unexpected answer.
    SimJson messages() const;
    SimJson requests() const;
    SimJson sessions() const;
    std::string session_status(const std::string& name) const;  // "ABSENT" when unknown
    void set_state(const std::string& name, const std::string& status) const;
    void add_fault(const SimJson& fault) const;
    void clear_faults() const;

    // SIGTERM, then the exit status.
    std::optional<int> stop();

private:
    SimJson get_sim(const std::string& path) const;

    std::filesystem::path port_file_;
    std::filesystem::path messages_file_;
    std::filesystem::path stdout_file_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    std::string api_key_ = SIM_API_KEY;
};

}  // namespace brenvik::testing
