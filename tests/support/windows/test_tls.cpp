#include "tests/support/test_tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

// No openssl command runs under Wine, so the certificates are made here with
// the OpenSSL library the test programs link (the one cpp-httplib's HTTPS
// server uses): the same CA and server certificate as on Linux.
namespace brenvik::testing {
namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct ExtensionDeleter {
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Certificate = std::unique_ptr<X509, X509Deleter>;

[[noreturn]] void fail(const std::string& what) {
    std::string detail;
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        detail = std::string(": ") + text;
    }
    ERR_clear_error();
    throw std::runtime_error("making the test certificates failed: " + what + detail);
}

void check(int ok, const std::string& what) {
    if (ok != 1) {
        fail(what);
    }
}

// RSA keys, not EC as on Linux: Wine's certificate chain check refuses now
// and then a valid ECDSA signature ("CertGetCertificateChain error mask:
// 0x00000008", signature not valid; 5 of 168 HTTPS cases in one measurement,
// none with RSA), while an RSA signature always has its full length.
Pkey new_key() {
    Pkey key(EVP_RSA_gen(2048));
    if (!key) {
        fail("RSA key");
    }
    return key;
}

void add_extension(X509* cert, X509V3_CTX& ctx, int nid, const char* value) {
    std::unique_ptr<X509_EXTENSION, ExtensionDeleter> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext) {
        fail(std::string("extension ") + OBJ_nid2sn(nid));
    }
    check(X509_add_ext(cert, ext.get(), -1), "adding an extension");
}

// A certificate for `key` named `common_name`, valid from an hour ago (a
// little clock skew) for two days; self-signed when no issuer is given.
Certificate new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key) {
    Certificate cert(X509_new());
    if (!cert) {
        fail("certificate");
    }
    check(X509_set_version(cert.get(), 2), "version");
    unsigned char serial_bytes[16];
    check(RAND_bytes(serial_bytes, sizeof serial_bytes), "serial");
    serial_bytes[0] &= 0x7f;  // a positive serial
    BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
    if (serial == nullptr || BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) == nullptr) {
        BN_free(serial);
        fail("serial");
    }
    BN_free(serial);
    if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600) == nullptr) {
        fail("validity");
    }
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                                     -1, 0),
          "subject");
    X509* signer = issuer != nullptr ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)), "issuer");
    check(X509_set_pubkey(cert.get(), key), "public key");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
    if (issuer == nullptr) {
        add_extension(cert.get(), ctx, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), ctx, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), ctx, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), ctx, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_extension(cert.get(), ctx, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), ctx, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(cert.get(), ctx, NID_authority_key_identifier, "keyid:always");
    }
    if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) <= 0) {
        fail("signing");
    }
    return cert;
}

// PEM text through a memory BIO, written with the C++ library so that any
// path (wide on Windows) works.
template <typename Write>
void write_pem(const std::filesystem::path& path, Write write) {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) {
        fail("PEM for " + path.string());
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    std::ofstream out(path, std::ios::binary);
    out.write(data, size);
    if (!out.flush()) {
        throw std::runtime_error("making the test certificates failed: cannot write " + path.string());
    }
}

}  // namespace

TestTls make_test_tls(const std::filesystem::path& dir) {
    TestTls tls{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
    const Pkey ca_key = new_key();
    const Certificate ca = new_certificate(ca_key.get(), "Brenvik Test CA", nullptr, nullptr);
    const Pkey server_key = new_key();
    const Certificate server = new_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get());
    write_pem(tls.ca_cert, [&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
    write_pem(tls.server_cert, [&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
    write_pem(tls.server_key, [&](BIO* b) {
        return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return tls;
}

// curl's Schannel words: its own chain check against a CA file, or
// Schannel's refusal of the chain against the system's roots.
bool is_certificate_refusal(const std::string& error) {
    return error.find("schannel: CertGetCertificateChain trust error") != std::string::npos ||
           error.find("SEC_E_UNTRUSTED_ROOT") != std::string::npos;
}

}  // namespace brenvik::testing
