// The platform's publisher-signature check for downloaded program files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace brenvik::platform {

struct SignatureVerdict {
    bool accepted = false;
    std::string reason;  // why it was refused
};

// Verifies `file` against its detached signature `signature` (Linux: minisign
// format) with the accepted publisher keys (Linux: minisign public key lines).
SignatureVerdict verify_publisher_signature(const std::filesystem::path& file, const std::string& signature,
                                            const std::vector<std::string>& accepted_keys);

}  // namespace brenvik::platform
