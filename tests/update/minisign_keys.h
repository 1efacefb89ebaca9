// Minisign key pairs and signatures for tests: made with the minisign command
// in a folder the test owns (Linux; the tool is a Debian package), or made in
// the test with libsodium in minisign's own format, which runs wherever the
// test runs. A Linux case has the tool check the latter's signatures.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

namespace brenvik::testing {

class MinisignKey {
public:
    // Generates an unencrypted key pair in `dir`/`name`.{pub,key}.
    MinisignKey(const std::filesystem::path& dir, const std::string& name);

    // The public key line (base64) and the whole public key file.
    const std::string& public_key_line() const { return public_line_; }
    const std::string& public_key_file_text() const { return public_file_; }

    // Signs `file` (prehashed unless `legacy`) and returns the signature file's text.
    std::string sign(const std::filesystem::path& file, bool legacy = false,
                     const std::string& trusted_comment = "release") const;

private:
    std::filesystem::path secret_;
    std::string public_line_;
    std::string public_file_;
};

// The same as MinisignKey, without the tool: a random Ed25519 key pair and a
// random key id; signatures in minisign's prehashed ("ED", BLAKE2b-512 of the
// file) or legacy ("Ed", the file itself) form, with the global signature
// over the signature and the trusted comment.
class SodiumMinisignKey {
public:
    SodiumMinisignKey();

    const std::string& public_key_line() const { return public_line_; }
    const std::string& public_key_file_text() const { return public_file_; }

    std::string sign(const std::filesystem::path& file, bool legacy = false,
                     const std::string& trusted_comment = "release") const;

private:
    std::string detached(const std::string& message) const;

    std::array<unsigned char, 64> secret_key_{};  // crypto_sign_SECRETKEYBYTES
    std::array<unsigned char, 8> key_id_{};
    std::string public_line_;
    std::string public_file_;
};

}  // namespace brenvik::testing
