/*
 * Produces minisign key pairs and signatures in two independent ways: by running the minisign
 * command, and by building its text formats from libsodium calls. The command's results pass
 * through files in the given folder, while the libsodium pair lives in memory and reads just the
 * file to be signed. Both return the signature file as text, so tests can pass either to the same
 * checker.
 */
#include "tests/update/minisign_keys.h"

#include "tests/support/temp_dir.h"

#include <sodium.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace brenvik::testing {
namespace {

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

void run(const std::string& command) {
    if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("minisign failed: " + command);
    }
}

std::string as_text(const unsigned char* bytes, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

std::string base64(const std::string& bytes) {
    // The length macro counts the terminating zero that sodium_bin2base64 writes: 3 bytes give 5,
    // which is 4 characters and the zero that is cut off below.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating zero
    return text;
}

}  // namespace

MinisignKey::MinisignKey(const std::filesystem::path& dir, const std::string& name) {
    const auto pub = dir / (name + ".pub");
    secret_ = dir / (name + ".key");
    run("minisign -G -f -W -p " + quoted(pub.string()) + " -s " + quoted(secret_.string()));
    public_file_ = read_file(pub);
    std::istringstream lines(public_file_);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.rfind("untrusted comment:", 0) != 0) {
            public_line_ = line;
        }
    }
}

std::string MinisignKey::sign(const std::filesystem::path& file, bool legacy,
                              const std::string& trusted_comment) const {
    const auto sig = std::filesystem::path(file.string() + ".minisig-" + std::to_string(std::rand()));
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(secret_.string()) + " -m " +
        quoted(file.string()) + " -x " + quoted(sig.string()) + " -t " + quoted(trusted_comment));
    // The tool can only write a signature to a file, so it is read back and removed at once;
    // nothing but the text remains.
    auto text = read_file(sig);
    std::filesystem::remove(sig);
    return text;
}

SodiumMinisignKey::SodiumMinisignKey() {
    static_assert(sizeof secret_key_ == crypto_sign_SECRETKEYBYTES);
    // sodium_init() returns 1 when the library is already running, so a second key pair in the
    // same process is no failure; only a negative result is.
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not start");
    }
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
    crypto_sign_keypair(public_key.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
    public_line_ =
        base64("Ed" + as_text(key_id_.data(), key_id_.size()) + as_text(public_key.data(), public_key.size()));
    public_file_ = "untrusted comment: minisign public key\n" + public_line_ + "\n";
}

std::string SodiumMinisignKey::detached(const std::string& message) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key_.data());
    return as_text(signature.data(), signature.size());
}

std::string SodiumMinisignKey::sign(const std::filesystem::path& file, bool legacy,
                                    const std::string& trusted_comment) const {
    std::string signed_bytes = read_file(file);
    // The prehashed form signs the 64-byte BLAKE2b digest in place of the content; the legacy form
    // signs the content itself.
    if (!legacy) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                           signed_bytes.size(), nullptr, 0);
        signed_bytes = as_text(digest.data(), digest.size());
    }
    const std::string signature = detached(signed_bytes);
    // "Ed" marks the legacy form and "ED" the prehashed one, so the tag must follow the same flag
    // as the hashing above. The last line signs the raw signature bytes followed by the trusted
    // comment, without its prefix, which ties the comment to this signature.
    return "untrusted comment: signature from libsodium test key\n" +
           base64((legacy ? "Ed" : "ED") + as_text(key_id_.data(), key_id_.size()) + signature) +
           "\ntrusted comment: " + trusted_comment + "\n" + base64(detached(signature + trusted_comment)) + "\n";
}

}  // namespace brenvik::testing
