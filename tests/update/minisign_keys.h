// Real minisign key pairs and signatures for tests, in a folder the test
// owns: made with the minisign command on Linux, with libsodium in minisign's
// formats on Windows.
#pragma once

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

}  // namespace brenvik::testing
