// DPAPI machine-scope protection of the API key, and what it does with the
// values it cannot open: the Linux form and a blob it did not make.
#include "platform/secret_protection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brenvik::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* CLEAR_KEY = "key_0123456789abcdefghijABCDEFGHIJ01";

TEST(SecretProtectionWindows, dpapi_form_round_trips_and_never_shows_the_key) {
    for (const std::string& clear : {std::string(CLEAR_KEY), std::string("\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\x89"),
                                     std::string(1, '\0') + "x", std::string(5000, 'k')}) {
        const std::string sealed = platform::protect_secret(clear);
        EXPECT_THAT(sealed, StartsWith("brenvik-protected:dpapi:v1:"));
        EXPECT_THAT(sealed, Not(HasSubstr(clear)));
        EXPECT_TRUE(platform::is_protected_secret(sealed));
        EXPECT_EQ(platform::unprotect_secret(sealed), std::optional<std::string>(clear));
    }
    EXPECT_NE(platform::protect_secret(CLEAR_KEY), platform::protect_secret(CLEAR_KEY)) << "DPAPI salts every blob";
    EXPECT_FALSE(platform::is_protected_secret(CLEAR_KEY));
}

TEST(SecretProtectionWindows, values_it_cannot_open_are_protected_but_give_nothing) {
    const std::string sealed = platform::protect_secret(CLEAR_KEY);
    const std::string payload = sealed.substr(std::string("brenvik-protected:dpapi:v1:").size());
    // A blob of another machine looks like this here: its key or its
    // signature does not match. The signature and the ciphertext are at the end.
    std::string damaged = sealed;
    damaged[damaged.size() - 12] = damaged[damaged.size() - 12] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"the Linux form", "brenvik-protected:v1:" + payload},
        {"a blob this machine did not make", damaged},
        {"a blob cut short", sealed.substr(0, sealed.size() - 8)},
        {"not base64", "brenvik-protected:dpapi:v1:%%%%"},
        {"base64 with a line break inside",
         "brenvik-protected:dpapi:v1:" + payload.substr(0, 8) + "\r\n" + payload.substr(8)},
        {"nothing after the prefix", "brenvik-protected:dpapi:v1:"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(platform::is_protected_secret(c.text)) << c.what;
        EXPECT_EQ(platform::unprotect_secret(c.text), std::nullopt) << c.what;
    }
}

}  // namespace
}  // namespace brenvik::testing
