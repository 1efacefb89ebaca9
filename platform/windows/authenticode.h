// The Authenticode half of the Windows signature check, on its own so that
// tests can check it without a minisign signature.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brenvik::platform {

// Nothing when `file` carries a valid Authenticode signature that chains to a
// root this machine trusts (revocation checked along the whole chain);
// otherwise the system's reason, e.g. "No signature was present in the subject".
std::optional<std::string> authenticode_refusal(const std::filesystem::path& file);

// The same, and the signer must be one of `accepted_signers` (subject common
// name or SHA-1 thumbprint); an empty list accepts any trusted signer.
std::optional<std::string> authenticode_signer_refusal(const std::filesystem::path& file,
                                                       const std::vector<std::string>& accepted_signers);

}  // namespace brenvik::platform
