// The simulated gateway: sessions by name, the pairing QR code, message
// sending with validation and recording, and fault switches. It listens on
// 127.0.0.1 only.
#pragma once

#include "sim_options.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::sim {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

class GatewaySimulator {
public:
    explicit GatewaySimulator(SimOptions options);
    ~GatewaySimulator();
    GatewaySimulator(const GatewaySimulator&) = delete;
    GatewaySimulator& operator=(const GatewaySimulator&) = delete;

    // Binds 127.0.0.1 on the configured port (any free one for 0) and
    // returns the port, or -1 when binding failed.
    int bind();
    // Serves until stop(); returns false when serving failed.
    bool listen();
    // Ends stalled answers and the server; safe from any thread.
    void stop();

private:
    struct Session {
        std::string status;
        Clock::time_point since;
        bool paired = false;  // kept across a restart, lost at logout
        int qr_fetches = 0;
    };

    struct Fault {
        std::string endpoint = "any";
        std::optional<std::string> session;
        std::optional<int> status;
        std::optional<std::string> body;
        std::string content_type = "application/json";
        std::chrono::milliseconds delay{0};
        bool stall = false;
        std::optional<std::chrono::milliseconds> stall_limit;
        bool drop = false;
        std::optional<int> times;  // nothing: until cleared
        Json source;
    };

    // A gateway call after its path has been taken apart.
    struct Route {
        std::string endpoint;  // status, qr, start, restart, logout, sendText, sendFile; empty when unknown
        std::optional<std::string> session;  // from the path, when the path names one
        bool method_allowed = true;
    };

    void handle(const httplib::Request& req, httplib::Response& res);
    void handle_gateway(const httplib::Request& req, httplib::Response& res);
    void handle_sim(const std::string& method, const std::vector<std::string>& segments, const httplib::Request& req,
                    httplib::Response& res);

    std::optional<Route> route(const std::string& method, const std::vector<std::string>& segments) const;
    std::optional<Fault> take_fault(const std::string& endpoint, const std::optional<std::string>& session);
    void wait_stall(const Fault& fault);

    void answer_status(const std::string& name, httplib::Response& res);
    void answer_qr(const std::string& name, const httplib::Request& req, httplib::Response& res);
    void answer_start(const httplib::Request& req, httplib::Response& res);
    void answer_restart(const std::string& name, httplib::Response& res);
    void answer_logout(const httplib::Request& req, httplib::Response& res);
    void answer_send(const std::string& endpoint, const httplib::Request& req, httplib::Response& res);
    void answer_waha_qr(const std::string& name, const httplib::Request& req, httplib::Response& res);
    // The document of a `waha` sendFile described into `attachment`; false
    // with the gateway's refusal in `res`.
    bool waha_attachment(const Json& file, Json& attachment, httplib::Response& res);
    bool waha() const { return options_.profile == Profile::waha; }

    // Moves timed states on; the caller holds mutex_.
    void advance(Session& session, Clock::time_point now) const;
    Json session_json(const std::string& name, const Session& session) const;
    void enter(Session& session, const std::string& status, Clock::time_point now) const;
    void record_message(const Json& message);

    static std::optional<Fault> parse_fault(const Json& spec, std::string& error);

    SimOptions options_;
    httplib::Server server_;
    int port_ = -1;

    std::mutex mutex_;
    std::condition_variable stall_cv_;
    bool stopping_ = false;
    unsigned fault_generation_ = 0;
    std::map<std::string, Session> sessions_;
    std::vector<Fault> faults_;
    Json messages_ = Json::array();
    Json requests_ = Json::array();
    unsigned long long next_message_ = 1;
    unsigned long long qr_serial_ = 1;
    std::mutex file_mutex_;
};

}  // namespace brenvik::sim
