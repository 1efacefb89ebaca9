// DPAPI's form of the protected key ("brenvik-protected:dpapi:v1:"), in
// machine scope; its cases are the contract's (secret_protection_test.cpp).
#include "platform/secret_protection.h"
#include "tests/platform/secret_protection_cases.h"

namespace brenvik::testing {

const SecretForms& secret_forms() {
    static const SecretForms forms{std::string(platform::DPAPI_PROTECTED_SECRET_PREFIX),
                                   std::string(platform::PROTECTED_SECRET_PREFIX)};
    return forms;
}

}  // namespace brenvik::testing
