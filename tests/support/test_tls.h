// Throw-away certificates for HTTPS tests: a test CA and a server certificate
// for 127.0.0.1 signed by it, written into a folder the test owns.
#pragma once

#include <filesystem>
#include <string>

namespace brenvik::testing {

struct TestTls {
    std::filesystem::path ca_cert;      // PEM, the CA bundle a client trusts
    std::filesystem::path server_cert;  // PEM, for IP 127.0.0.1 and "localhost"
    std::filesystem::path server_key;   // PEM, unencrypted
};

// Generates a fresh CA and server certificate in `dir`: with the openssl
// command on Linux, with the OpenSSL library on Windows (no openssl command
// runs under Wine). Throws std::runtime_error when that fails.
TestTls make_test_tls(const std::filesystem::path& dir);

// Whether an HTTP failure's text is the TLS library's refusal of the server's
// certificate (OpenSSL's and Schannel's words differ).
bool is_certificate_refusal(const std::string& error);

}  // namespace brenvik::testing
