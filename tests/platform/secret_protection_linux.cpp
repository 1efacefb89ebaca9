// The Linux form of the protected key ("brenvik-protected:v1:"): bound to
// the machine's identity file, the first readable one of its list.
#include "platform/secret_protection.h"
#include "tests/platform/secret_protection_cases.h"
#include "tests/support/machine_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvik::testing {

// Built on first call and kept until the program ends, so tests may hold references into it. On
// Linux the DPAPI prefix is the foreign form.
const SecretForms& secret_forms() {
    static const SecretForms forms{std::string(platform::PROTECTED_SECRET_PREFIX),
                                   std::string(platform::DPAPI_PROTECTED_SECRET_PREFIX)};
    return forms;
}

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* CLEAR_KEY = "key_0123456789abcdefghijABCDEFGHIJ01";

TEST(SecretProtection, protected_form_opens_on_the_same_machine_only) {
    MachineIdentity here("3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    const std::string sealed = platform::protect_secret(CLEAR_KEY);
    EXPECT_THAT(sealed, StartsWith("brenvik-protected:v1:"));
    EXPECT_THAT(sealed, Not(HasSubstr(CLEAR_KEY)));
    EXPECT_TRUE(platform::is_protected_secret(sealed));
    EXPECT_FALSE(platform::is_protected_secret(CLEAR_KEY));
    EXPECT_EQ(platform::unprotect_secret(sealed), std::optional<std::string>(CLEAR_KEY));
    EXPECT_NE(platform::protect_secret(CLEAR_KEY), sealed) << "every protection uses a fresh nonce";

    std::string tampered = sealed;
    // Swaps in a letter that is sure to differ: an A becomes B, anything else becomes A. Base64
    // padding takes at most the last two characters, so the third from the end carries data.
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(platform::unprotect_secret(tampered), std::nullopt);
    EXPECT_EQ(platform::unprotect_secret("brenvik-protected:v1:%%%"), std::nullopt);
    // Valid base64, but it decodes to only three bytes, too few to open.
    EXPECT_EQ(platform::unprotect_secret("brenvik-protected:v1:AAAA"), std::nullopt);

    // From here on another identity is in force, and the value sealed under the first one must no
    // longer open.
    MachineIdentity elsewhere("0000000000000000000000000000beef");
    EXPECT_EQ(platform::unprotect_secret(sealed), std::nullopt);
}

// The value is sealed under "abc123" and opened through a list whose second entry is "abc123" with
// a newline, so the line end of an identity file must not count as part of the identity.
TEST(SecretProtection, second_identity_file_serves_when_the_first_is_missing_or_empty) {
    std::string sealed;
    {
        // The inner scope ends this identity before the list below takes its place; only the
        // sealed text outlives it.
        MachineIdentity only("abc123");
        sealed = platform::protect_secret("s");
    }
    MachineIdentity fallback(std::vector<std::string>{"", "abc123\n"});
    EXPECT_EQ(platform::unprotect_secret(sealed), std::optional<std::string>("s"));
}

}  // namespace
}  // namespace brenvik::testing
