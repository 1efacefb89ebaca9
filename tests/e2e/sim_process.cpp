/*
 * Runs the gateway simulator as a child process and talks to it over loopback HTTP. The
 * constructor starts the child, waits for its port file and keeps the port, which the base URL and
 * the clients are built from. Simulator-only calls use a fresh client without the key, and a
 * missing answer or wrong status is recorded as a gtest failure. stop() ends the child and also
 * runs from the destructor.
 */
#include "sim_process.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <stdexcept>

namespace brenvik::testing {

// The bytes are taken as unsigned so that isalnum gets a valid value and c >> 4 stays within 0 to
// 15: '/' is 0x2F and gives "%2F".
std::string percent_encode(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(char(c));
        } else {
            out += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return out;
}

SimProcess::SimProcess(const std::filesystem::path& work_dir, std::vector<std::string> args)
    : port_file_(work_dir / "sim.port"),
      messages_file_(work_dir / "sim-messages.jsonl"),
      stdout_file_(work_dir / "sim.stdout") {
    std::filesystem::create_directories(work_dir);
    // A port file left by an earlier run would end the wait below at once and give a stale port.
    std::filesystem::remove(port_file_);
    bool has_key = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--api-key" && i + 1 < args.size()) {
            api_key_ = args[i + 1];
            has_key = true;
        }
    }
    if (!has_key) {
        args.insert(args.end(), {"--api-key", api_key_});
    }
    args.insert(args.end(), {"--port-file", port_file_.string(), "--messages-file", messages_file_.string()});
    ChildProcess::Spec spec;
    spec.program = BRENVIK_GATEWAY_SIM_PATH;
    spec.args = std::move(args);
    spec.stdout_file = stdout_file_;
    spec.stderr_file = work_dir / "sim.stderr";
    process_ = std::make_unique<ChildProcess>(spec);
    // A child that exits early also ends the wait, so a failed start is reported without using up
    // the 10 s; the port file tells the two apart.
    const bool up = eventually([&] { return std::filesystem::exists(port_file_) || !process_->running(); },
                               std::chrono::seconds(10));
    if (!up || !std::filesystem::exists(port_file_)) {
        throw std::runtime_error("the gateway simulator did not start: " + read_file(work_dir / "sim.stderr"));
    }
    port_ = std::stoi(read_file(port_file_));
}

SimProcess::~SimProcess() {
    stop();
}

std::string SimProcess::base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

httplib::Client SimProcess::client(bool with_key) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(10));
    if (with_key) {
        client.set_default_headers({{"X-Api-Key", api_key_}});
    }
    return client;
}

SimJson SimProcess::get_sim(const std::string& path) const {
    auto c = client(false);
    const auto res = c.Get(path);
    // The null result makes a caller's loop run zero times, so session_status() then gives
    // "ABSENT" besides the recorded failure.
    if (!res || res->status != 200) {
        ADD_FAILURE() << "GET " << path << " failed";
        return SimJson();
    }
    return SimJson::parse(res->body);
}

SimJson SimProcess::messages() const {
    return get_sim("/_sim/messages");
}
SimJson SimProcess::requests() const {
    return get_sim("/_sim/requests");
}
SimJson SimProcess::sessions() const {
    return get_sim("/_sim/sessions");
}

std::string SimProcess::session_status(const std::string& name) const {
    for (const auto& session : sessions()) {
        if (session["name"] == name) {
            return session["status"].get<std::string>();
        }
    }
    return "ABSENT";
}

void SimProcess::set_state(const std::string& name, const std::string& status) const {
    auto c = client(false);
    const auto res =
        c.Post("/_sim/state/" + percent_encode(name), SimJson{{"status", status}}.dump(), "application/json");
    // ASSERT_TRUE returns from this helper only; the calling test goes on.
    ASSERT_TRUE(res && res->status == 200) << "setting " << name << " to " << status << " failed";
}

void SimProcess::add_fault(const SimJson& fault) const {
    auto c = client(false);
    const auto res = c.Post("/_sim/fault", fault.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 201) << "fault " << fault.dump() << " refused";
}

void SimProcess::clear_faults() const {
    auto c = client(false);
    const auto res = c.Delete("/_sim/fault");
    ASSERT_TRUE(res && res->status == 200);
}

// process_ stays set, so the destructor goes through signal and wait again after an explicit
// stop().
std::optional<int> SimProcess::stop() {
    if (!process_) {
        return std::nullopt;
    }
    process_->send_signal(SIGTERM);
    return process_->wait_exit(std::chrono::seconds(10));
}

}  // namespace brenvik::testing
