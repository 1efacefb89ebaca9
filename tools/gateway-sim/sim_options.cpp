/*
 * Turns the command line into a SimOptions value, or into a message saying why it could not.
 * parse_options looks each option up in a table of setters; a setter checks its text, stores the
 * result in one local SimOptions and hands back a problem text on refusal. Parsing stops at the
 * first problem, and the options are moved into the result only when every argument was accepted,
 * so a caller gets either a complete set or none. Checks that need the fault grammar are left to
 * the GatewaySimulator constructor.
 */
#include "sim_options.h"

#include <array>
#include <charconv>
#include <functional>
#include <map>

namespace brenvik::sim {
namespace {

// Accepts the text only when the whole of it is one decimal number within min and max, both
// included. "80x" fails because parsing stops before the end, while "" and " 80" fail with an
// error code. A value too large for long long also comes back as an error instead of wrapping
// round.
std::optional<long long> to_number(const std::string& text, long long min, long long max) {
    long long value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

// Gives a path with a slash at both ends: "api" becomes "/api/", and "" becomes "/", where the one
// slash serves as both. handle_gateway relies on this form when it compares the prefix and cuts it
// off, leaving the first segment without a leading slash.
std::string normalised_base_path(std::string path) {
    if (path.empty() || path.front() != '/') {
        path.insert(path.begin(), '/');
    }
    if (path.back() != '/') {
        path.push_back('/');
    }
    return path;
}

}  // namespace

// The comparison is exact, so "working" is refused. "ABSENT", which the simulator's state call
// also takes, is not a state a session can hold and is refused here too.
bool is_session_state(const std::string& state) {
    static const std::array<std::string, 5> states = {"STOPPED", "STARTING", "SCAN_QR_CODE", "WORKING", "FAILED"};
    for (const auto& s : states) {
        if (s == state) {
            return true;
        }
    }
    return false;
}

// The defaults printed here are plain text, separate from the initial values in SimOptions and
// from the setter table below, so a change to one needs the same change in the others. The body
// limit, for example, is 50 << 20 there and 52428800 here.
std::string usage() {
    return "usage: brenvik-gateway-sim [options]\n"
           "A WhatsApp HTTP gateway stand-in on 127.0.0.1.\n"
           "  --profile demo|waha   whose answers to give (default demo); waha: the open-source gateway's\n"
           "                        (Core): only the session 'default', its refusal bodies, logout 201 without a\n"
           "                        body, the body limit, the QR call's Accept rule and wait, file.data\n"
           "  --engine WEBJS|NOWEB  waha: the engine whose send answers to give (default WEBJS)\n"
           "  --body-limit N        waha: the largest request body read, in bytes (default 52428800)\n"
           "  --qr-wait-ms N        waha: how long the QR call waits for SCAN_QR_CODE (default 5000)\n"
           "  --port N              listen on port N (default: any free port)\n"
           "  --port-file PATH      also write the port number into PATH\n"
           "  --api-key KEY         the X-Api-Key every gateway call must carry (default brenvik-demo-key)\n"
           "  --messages-file PATH  append one JSON line per received message\n"
           "  --base-path PATH      where the gateway paths begin (default /)\n"
           "  --starting-ms N       time a started session stays STARTING (default 1000)\n"
           "  --pair-after-ms N     a session waiting for a scan pairs after N ms\n"
           "  --pair-after-qr N     ... or once its QR code was fetched N times\n"
           "  --session NAME[=STATE]  a session that exists at start (default state WORKING)\n"
           "  --fault JSON          a fault switch, as POST /_sim/fault takes it\n"
           "Simulator-only calls (no API key): GET/DELETE /_sim/messages, GET/DELETE /_sim/requests,\n"
           "GET /_sim/sessions, POST /_sim/state/NAME {\"status\":S}, POST /_sim/pair/NAME,\n"
           "GET/POST/DELETE /_sim/fault, GET /_sim/health.\n"
           "A fault: {\"endpoint\": any|status|qr|start|restart|logout|sendText|sendFile, \"session\": S,\n"
           "  \"status\": N, \"body\": TEXT, \"content_type\": T, \"delay_ms\": N, \"stall\": true, \"stall_ms\": N,\n"
           "  \"drop\": true, \"times\": N}\n"
           "brenvik-gateway-sim --show-messages PORT  prints what the simulator on PORT received.\n";
}

ParsedOptions parse_options(int argc, const char* const* argv) {
    ParsedOptions parsed;
    SimOptions options;
    using Setter = std::function<std::optional<std::string>(const std::string&)>;
    // Builds a setter for a numeric option. It holds a reference to a member of the local options,
    // so the setters may run only while that object is alive and before it is moved into the
    // result.
    const auto number_into = [](auto& target, long long min, long long max) {
        return [&target, min, max](const std::string& v) -> std::optional<std::string> {
            const auto n = to_number(v, min, max);
            if (!n) {
                return "not a number in range: " + v;
            }
            using T = std::decay_t<decltype(target)>;
            // Counts and the port are stored as int, and the remaining targets are durations in
            // milliseconds. The choice is made at compile time because assigning a plain int to a
            // duration would not compile.
            if constexpr (std::is_same_v<T, int> || std::is_same_v<T, std::optional<int>>) {
                target = int(*n);
            } else {
                target = std::chrono::milliseconds(*n);
            }
            return std::nullopt;
        };
    };
    // Maps an option's name to the function that stores its value. A setter returns nothing on
    // success and the reason on refusal. Giving an option twice keeps the later value, except for
    // --session and --fault, which add to a list. Since --port starts at 1, a free port is asked
    // for by leaving the option out.
    const std::map<std::string, Setter> setters = {
        {"--profile",
         [&](const std::string& v) -> std::optional<std::string> {
             if (v != "demo" && v != "waha") {
                 return "expected demo or waha: " + v;
             }
             options.profile = v == "waha" ? Profile::waha : Profile::demo;
             return std::nullopt;
         }},
        {"--engine",
         [&](const std::string& v) -> std::optional<std::string> {
             if (v != "WEBJS" && v != "NOWEB") {
                 return "expected WEBJS or NOWEB: " + v;
             }
             options.engine = v == "NOWEB" ? Engine::noweb : Engine::webjs;
             return std::nullopt;
         }},
        {"--body-limit",
         [&](const std::string& v) -> std::optional<std::string> {
             // The upper bound is 1LL << 40, or 1099511627776 bytes. The lower bound of 1 keeps a
             // limit of zero from turning away every request that has a body.
             const auto n = to_number(v, 1, 1LL << 40);
             if (!n) {
                 return "not a number in range: " + v;
             }
             options.body_limit = std::size_t(*n);
             return std::nullopt;
         }},
        {"--qr-wait-ms", number_into(options.qr_wait, 0, 600000)},
        {"--port", number_into(options.port, 1, 65535)},
        {"--port-file",
         [&](const std::string& v) -> std::optional<std::string> {
             options.port_file = v;
             return std::nullopt;
         }},
        {"--api-key",
         [&](const std::string& v) -> std::optional<std::string> {
             // A request without the X-Api-Key header reads as an empty string in handle_gateway,
             // so an empty key here would make such a request count as carrying the right one.
             if (v.empty()) {
                 return std::string("the API key must not be empty");
             }
             options.api_key = v;
             return std::nullopt;
         }},
        {"--messages-file",
         [&](const std::string& v) -> std::optional<std::string> {
             options.messages_file = v;
             return std::nullopt;
         }},
        {"--base-path",
         [&](const std::string& v) -> std::optional<std::string> {
             options.base_path = normalised_base_path(v);
             return std::nullopt;
         }},
        {"--starting-ms", number_into(options.starting_time, 0, 86400000)},
        {"--pair-after-ms", number_into(options.pair_after, 0, 86400000)},
        {"--pair-after-qr", number_into(options.pair_after_qr, 1, 1000000)},
        {"--session",
         [&](const std::string& v) -> std::optional<std::string> {
             std::string name = v;
             std::string state = "WORKING";
             // Splits at the last "=", so a name may contain one itself if a state follows:
             // "a=b=FAILED" is the session "a=b" in state FAILED. "a=b" alone is refused, because
             // "b" is then read as the state.
             if (const auto eq = v.rfind('='); eq != std::string::npos) {
                 name = v.substr(0, eq);
                 state = v.substr(eq + 1);
             }
             if (name.empty() || !is_session_state(state)) {
                 return "expected NAME or NAME=STATE with STATE one of STOPPED, STARTING, SCAN_QR_CODE, WORKING, "
                        "FAILED: " +
                        v;
             }
             options.sessions.emplace_back(name, state);
             return std::nullopt;
         }},
        {"--fault",
         [&](const std::string& v) -> std::optional<std::string> {
             // Parsing without exceptions gives a discarded value for broken JSON, and that is not
             // an object either, so one test covers both cases. The members are checked later by
             // parse_fault.
             auto fault = nlohmann::ordered_json::parse(v, nullptr, false);
             if (!fault.is_object()) {
                 return "a fault is a JSON object: " + v;
             }
             options.faults.push_back(std::move(fault));
             return std::nullopt;
         }},
    };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            return parsed;
        }
        std::string value;
        bool has_value = false;
        // Cuts "--name=value" at the first "=", which leaves any later ones in the value:
        // "--session=main=FAILED" gives the value "main=FAILED". An argument that does not begin
        // with "--" is not cut.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_value = true;
        }
        const auto setter = setters.find(arg);
        if (setter == setters.end()) {
            parsed.message = "unknown option: " + arg;
            return parsed;
        }
        // An empty value after "=" counts as given, so "--port-file=" does not swallow the next
        // argument. Without "=", the next argument is taken as it stands, even if it looks like an
        // option.
        if (!has_value) {
            if (i + 1 >= argc) {
                parsed.message = "missing value for " + arg;
                return parsed;
            }
            value = argv[++i];
        }
        if (auto problem = setter->second(value)) {
            parsed.message = arg + ": " + *problem;
            return parsed;
        }
    }
    parsed.options = std::move(options);
    return parsed;
}

}  // namespace brenvik::sim
