/*
 * Builds the test server over HTTPS from a certificate and key file, throwing at once when the
 * server is not valid.
 */
#include "tests/support/test_server.h"

#include <stdexcept>

namespace brenvik::testing {

TestServer::TestServer(const std::string& cert_file, const std::string& key_file)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str())), https_(true) {
    if (!server_->is_valid()) {
        throw std::runtime_error("test HTTPS server could not load its certificate");
    }
}

}  // namespace brenvik::testing
