// An HTTP server in the test process on 127.0.0.1, for real exchanges over
// loopback. Register handlers on server() before start().
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace brenvik::testing {

class TestServer {
public:
    TestServer();
    // HTTPS with the given certificate and key files.
    TestServer(const std::string& cert_file, const std::string& key_file);
    ~TestServer();

    httplib::Server& server() { return *server_; }
    void start();
    void stop();
    int port() const { return port_; }
    // "http://127.0.0.1:<port>/", or "https://localhost:<port>/".
    std::string base_url() const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool https_ = false;
};

}  // namespace brenvik::testing
