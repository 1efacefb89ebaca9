// Protection of the API key on every system: what it writes opens again on
// this machine and never shows the key; what it cannot open (the other
// system's form, a damaged or foreign value) counts as protected and gives
// nothing.
#include "platform/secret_protection.h"
#include "tests/platform/secret_protection_cases.h"
#include "tests/support/machine_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvik::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* CLEAR_KEY = "key_0123456789abcdefghijABCDEFGHIJ01";

TEST(SecretProtection, round_trips_and_never_shows_the_key) {
    MachineIdentity here("3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    for (const std::string& clear : {std::string(CLEAR_KEY), std::string("\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\x89"),
                                     std::string(1, '\0') + "x", std::string(5000, 'k')}) {
        const std::string sealed = platform::protect_secret(clear);
        EXPECT_THAT(sealed, StartsWith(secret_forms().own_prefix));
        EXPECT_THAT(sealed, Not(HasSubstr(clear)));
        EXPECT_TRUE(platform::is_protected_secret(sealed));
        EXPECT_EQ(platform::unprotect_secret(sealed), std::optional<std::string>(clear));
    }
    EXPECT_NE(platform::protect_secret(CLEAR_KEY), platform::protect_secret(CLEAR_KEY))
        << "every protection is salted afresh";
    EXPECT_FALSE(platform::is_protected_secret(CLEAR_KEY));
}

TEST(SecretProtection, values_it_cannot_open_are_protected_but_give_nothing) {
    MachineIdentity here("3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    const std::string& own = secret_forms().own_prefix;
    const std::string sealed = platform::protect_secret(CLEAR_KEY);
    const std::string payload = sealed.substr(own.size());
    // A value of another machine looks like this here: its key or its
    // signature does not match. The tag and the ciphertext are at the end.
    std::string damaged = sealed;
    damaged[damaged.size() - 12] = damaged[damaged.size() - 12] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"the other system's form", secret_forms().other_prefix + payload},
        {"a value this machine did not make", damaged},
        {"a value cut short", sealed.substr(0, sealed.size() - 8)},
        {"too short to hold anything", own + "AAAA"},
        {"not base64", own + "%%%"},
        {"not base64 either", own + "%%%%"},
        {"base64 with a line break inside", own + payload.substr(0, 8) + "\r\n" + payload.substr(8)},
        {"nothing after the prefix", own},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(platform::is_protected_secret(c.text)) << c.what;
        EXPECT_EQ(platform::unprotect_secret(c.text), std::nullopt) << c.what;
    }
}

}  // namespace
}  // namespace brenvik::testing
