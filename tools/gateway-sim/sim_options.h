// The simulator's command line.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brenvik::sim {

// Whose answers the simulator gives: `demo`, the forms the demo and most
// tests were written against; `waha`, the open-source WhatsApp HTTP API
// gateway's (Core 2024.10), refusals and limits included.
enum class Profile { demo, waha };

// The engine behind a `waha` gateway, which shapes its send answers.
enum class Engine { webjs, noweb };

struct SimOptions {
    Profile profile = Profile::demo;
    Engine engine = Engine::webjs;
    // The largest request body a `waha` gateway reads (its JSON limit).
    std::size_t body_limit = std::size_t{50} << 20;
    // How long a `waha` gateway's QR call waits for SCAN_QR_CODE.
    std::chrono::milliseconds qr_wait{5000};
    int port = 0;  // 0: any free port
    std::string port_file;
    std::string api_key = "brenvik-demo-key";
    std::string messages_file;
    // Where the gateway's paths begin ("/" or e.g. "/api/").
    std::string base_path = "/";
    // How long a started session stays STARTING.
    std::chrono::milliseconds starting_time{1000};
    // A session waiting for a scan pairs after this long ...
    std::optional<std::chrono::milliseconds> pair_after;
    // ... or once its QR code has been fetched this many times.
    std::optional<int> pair_after_qr;
    // Sessions that exist at start, with their state.
    std::vector<std::pair<std::string, std::string>> sessions;
    // Fault switches set at start (the objects POST /_sim/fault takes).
    std::vector<nlohmann::ordered_json> faults;
};

struct ParsedOptions {
    std::optional<SimOptions> options;  // nothing: see `message`
    bool help = false;
    std::string message;
};

ParsedOptions parse_options(int argc, const char* const* argv);
std::string usage();

// The five session states, in capitals.
bool is_session_state(const std::string& state);

}  // namespace brenvik::sim
