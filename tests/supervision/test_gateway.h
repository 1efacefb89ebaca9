// A gateway in the test process: answers the session paths under "/api/"
// with whatever the test set, counts the requests, and can hold a status
// request until the test releases it (to catch the worker in a pass).
#pragma once

#include "tests/support/test_server.h"

#include <condition_variable>
#include <mutex>
#include <string>

namespace brenvik::testing {

struct CannedAnswer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

class TestGateway {
public:
    explicit TestGateway(std::string session = "brenvik");
    ~TestGateway();

    // "http://127.0.0.1:<port>/api/"
    std::string base_url() const;
    const std::string& session() const { return session_; }

    void answer_status(CannedAnswer answer);
    void answer_status_json(const std::string& json) { answer_status({200, json}); }
    void answer_qr(CannedAnswer answer);
    void answer_start(CannedAnswer answer);
    void answer_logout(CannedAnswer answer);

    // While held, each status request waits inside the gateway until release().
    void hold_status();
    void release_status();
    // Waits until `count` status requests have arrived (held ones included).
    bool wait_for_status_requests(int count, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // The same for logout requests.
    void hold_logout();
    void release_logout();
    bool wait_for_logout_requests(int count, std::chrono::milliseconds limit = std::chrono::seconds(5));

    int status_requests();
    int qr_requests();
    int start_requests();
    int logout_requests();
    int all_requests();

private:
    TestServer server_;
    std::string session_;
    std::mutex mutex_;
    std::condition_variable changed_;
    CannedAnswer status_;
    CannedAnswer qr_;
    CannedAnswer start_;
    CannedAnswer logout_;
    bool held_ = false;
    bool logout_held_ = false;
    int status_count_ = 0;
    int qr_count_ = 0;
    int start_count_ = 0;
    int logout_count_ = 0;
    int any_count_ = 0;
};

}  // namespace brenvik::testing
