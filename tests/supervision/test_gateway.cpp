/*
 * Serves canned answers on four session routes and counts the requests. The handlers run on the
 * server's threads while the test sets answers and reads counts on its own, so one mutex guards
 * them all once the server runs. A single condition variable carries both directions: handlers
 * announce arrivals to the waiting test, and the test's release calls wake held handlers.
 */
#include "tests/supervision/test_gateway.h"

namespace brenvik::testing {

TestGateway::TestGateway(std::string session) : session_(std::move(session)) {
    auto& s = server_.server();
    // The handlers capture this by value, since they run long after the constructor's locals are
    // gone.
    const auto reply = [](httplib::Response& res, const CannedAnswer& a) {
        res.status = a.status;
        res.set_content(a.body, a.content_type);
    };
    s.Get("/api/sessions/" + session_, [this, reply](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        ++status_count_;
        // Counted and announced before the hold, so a held request already satisfies
        // wait_for_status_requests(). The wait gives up the mutex, and the answer is read only
        // afterwards, so one set during the hold is the one sent.
        changed_.notify_all();
        changed_.wait(lock, [this] { return !held_; });
        reply(res, status_);
    });
    s.Get("/api/" + session_ + "/auth/qr", [this, reply](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        ++qr_count_;
        reply(res, qr_);
    });
    s.Post("/api/sessions/start", [this, reply](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        ++start_count_;
        reply(res, start_);
    });
    s.Post("/api/sessions/logout", [this, reply](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        ++logout_count_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !logout_held_; });
        reply(res, logout_);
    });
    // Runs before routing, so requests to paths without a route are counted too. Unhandled lets
    // the normal routing go on.
    s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        std::lock_guard lock(mutex_);
        ++any_count_;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Set without the lock, which is fine only because the server starts after them.
    status_ = {200, R"({"name":"brenvik","status":"STARTING"})"};
    start_ = {201, R"({"name":"brenvik","status":"STARTING"})"};
    logout_ = {201, R"({"result":"ok"})"};
    qr_ = {404, R"({"error":"no qr"})"};
    server_.start();
}

TestGateway::~TestGateway() {
    // A held handler waits without a time limit, so both holds must be lifted before the server is
    // stopped.
    release_status();
    release_logout();
    server_.stop();
}

std::string TestGateway::base_url() const {
    return server_.base_url() + "api/";
}

void TestGateway::answer_status(CannedAnswer answer) {
    std::lock_guard lock(mutex_);
    status_ = std::move(answer);
}
void TestGateway::answer_qr(CannedAnswer answer) {
    std::lock_guard lock(mutex_);
    qr_ = std::move(answer);
}
void TestGateway::answer_start(CannedAnswer answer) {
    std::lock_guard lock(mutex_);
    start_ = std::move(answer);
}
void TestGateway::answer_logout(CannedAnswer answer) {
    std::lock_guard lock(mutex_);
    logout_ = std::move(answer);
}

void TestGateway::hold_status() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void TestGateway::release_status() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    // notify_all, because handlers and waiting tests share this condition variable and a single
    // wake-up could go to the wrong one.
    changed_.notify_all();
}

void TestGateway::hold_logout() {
    std::lock_guard lock(mutex_);
    logout_held_ = true;
}

void TestGateway::release_logout() {
    {
        std::lock_guard lock(mutex_);
        logout_held_ = false;
    }
    changed_.notify_all();
}

// The count is the total since construction, not since this call. Returns at once if it has been
// reached, and false when the limit runs out.
bool TestGateway::wait_for_logout_requests(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return logout_count_ >= count; });
}

bool TestGateway::wait_for_status_requests(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return status_count_ >= count; });
}

int TestGateway::status_requests() {
    std::lock_guard lock(mutex_);
    return status_count_;
}
int TestGateway::qr_requests() {
    std::lock_guard lock(mutex_);
    return qr_count_;
}
int TestGateway::start_requests() {
    std::lock_guard lock(mutex_);
    return start_count_;
}
int TestGateway::logout_requests() {
    std::lock_guard lock(mutex_);
    return logout_count_;
}
int TestGateway::all_requests() {
    std::lock_guard lock(mutex_);
    return any_count_;
}

}  // namespace brenvik::testing
