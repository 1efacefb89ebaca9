#include "tests/support/test_server.h"

#include <stdexcept>

namespace brenvik::testing {

// The Windows dependency prefix has no OpenSSL for cpp-httplib's TLS server,
// so the HTTPS cases fail here with this reason instead of testing nothing.
TestServer::TestServer(const std::string&, const std::string&) {
    throw std::runtime_error("HTTPS test servers are not available in the Windows test build (no OpenSSL)");
}

}  // namespace brenvik::testing
