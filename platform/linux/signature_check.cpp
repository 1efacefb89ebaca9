// On Linux the publisher signature is the minisign signature alone.
#include "platform/signature_check.h"

#include "platform/minisign.h"

namespace brenvik::platform {

SignatureVerdict verify_publisher_signature(const std::filesystem::path& file, const std::string& signature,
                                            const std::vector<std::string>& accepted_keys,
                                            const std::vector<std::string>& /*accepted_signers*/) {
    auto verdict = minisign::verify(file, signature, accepted_keys);
    return {verdict.accepted, std::move(verdict.reason)};
}

}  // namespace brenvik::platform
