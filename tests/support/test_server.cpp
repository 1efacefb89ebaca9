#include "tests/support/test_server.h"

#include <chrono>
#include <stdexcept>

namespace brenvik::testing {

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) {}

TestServer::TestServer(const std::string& cert_file, const std::string& key_file)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())), https_(true) {
    if (!server_->is_valid()) {
        throw std::runtime_error("test HTTPS server could not load its certificate");
    }
}

TestServer::~TestServer() {
    stop();
}

void TestServer::start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("test server could not bind");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TestServer::stop() {
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

// HTTPS by name: curl's Schannel check of a server against a CA file matches
// the host only with the certificate's DNS names, never with an IP address
// entry, so "https://127.0.0.1" would fail there whatever the certificate
// says. The certificate names both; "localhost" is loopback to curl.
std::string TestServer::base_url() const {
    return (https_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + "/";
}

}  // namespace brenvik::testing
