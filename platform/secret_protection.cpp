#include "platform/secret_protection.h"

namespace brenvik::platform {

// Either system's form, so a file carried across is never read as clear.
bool is_protected_secret(std::string_view text) {
    return text.starts_with(PROTECTED_SECRET_PREFIX) || text.starts_with(DPAPI_PROTECTED_SECRET_PREFIX);
}

}  // namespace brenvik::platform
