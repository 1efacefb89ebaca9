/*
 * Makes a throwaway certificate authority and a server certificate signed by it, by running the
 * openssl command line tool in the given directory. The steps depend on each other's files: the
 * authority's key and certificate come first, then the server's key and signing request, then the
 * signature. A step that fails throws, so a returned TestTls names files whose commands all
 * succeeded.
 */
#include "tests/support/test_tls.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace brenvik::testing {
namespace {

std::string quoted(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

void run(const std::string& command) {
    const std::string full = command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) {
        throw std::runtime_error("openssl failed: " + command);
    }
}

}  // namespace

TestTls make_test_tls(const std::filesystem::path& dir) {
    TestTls tls{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const auto ca_key = dir / "ca.key";
    const auto csr = dir / "server.csr";
    const auto ext = dir / "server.ext";
    {
        // The inner scope closes the stream, so the extensions are on disk before openssl reads
        // them.
        std::ofstream out(ext);
        out << "basicConstraints=critical,CA:FALSE\n"
               "keyUsage=critical,digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\n"
               "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    }
    // EC keys keep generation fast enough for every test to make its own.
    const std::string newkey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509" + newkey + " -keyout " + quoted(ca_key) + " -out " + quoted(tls.ca_cert) +
        " -days 2 -subj '/CN=Brenvik Test CA'" +
        " -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'");
    run("openssl req" + newkey + " -keyout " + quoted(tls.server_key) + " -out " + quoted(csr) +
        " -subj '/CN=127.0.0.1'");
    run("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(tls.ca_cert) + " -CAkey " + quoted(ca_key) +
        " -CAcreateserial -days 2 -out " + quoted(tls.server_cert) + " -extfile " + quoted(ext));
    return tls;
}

// Recognises the refusal by libcurl's wording, so other connection errors do not pass as one.
bool is_certificate_refusal(const std::string& error) {
    return error.find("SSL certificate problem") != std::string::npos;
}

}  // namespace brenvik::testing
