// Publisher signatures in minisign's format, checked with libsodium. The same
// check runs on every platform; the platform's signature check adds its own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brenvik::minisign {

struct Verdict {
    bool accepted = false;
    std::string reason;  // why it was refused
};

// Verifies `file` against the minisign signature file text `signature` with
// the accepted public keys (the base64 key line or a whole key file each).
Verdict verify(const std::filesystem::path& file, const std::string& signature,
               const std::vector<std::string>& accepted_keys);

}  // namespace brenvik::minisign
