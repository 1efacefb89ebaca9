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

// Verifies `file` against its detached minisign signature `signature` with the
// accepted publisher keys (minisign public key lines), on every platform.
// Windows also requires a valid Authenticode signature on the file itself,
// checked only after the minisign signature was accepted; its refusal reason
// is "the Authenticode signature was refused: " + the system's text. Its
// signer must be one of `accepted_signers` (the signing certificate's subject
// common name or its SHA-1 thumbprint, hexadecimal in any case); an empty list
// accepts any signer whose chain the machine trusts. Linux ignores the list.
SignatureVerdict verify_publisher_signature(const std::filesystem::path& file, const std::string& signature,
                                            const std::vector<std::string>& accepted_keys,
                                            const std::vector<std::string>& accepted_signers = {});

}  // namespace brenvik::platform
