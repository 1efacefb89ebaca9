// The API key in config.json: written protected, read back, kept when it
// is another machine's or another system's.
#include "configuration/config.h"
#include "platform/secret_protection.h"
#include "tests/configuration/config_test_support.h"
#include "tests/support/machine_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brenvik::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Serves both as the stored value and as the text searched for in the raw file, so one leftover
// copy of it in config.json makes the HasSubstr checks fail.
constexpr const char* CLEAR_KEY = "key_0123456789abcdefghijABCDEFGHIJ01";

// No set is called here: constructing a Config is enough to rewrite a clear key in its protected
// form, while get goes on returning the clear text.
TEST_F(ConfigTest, clear_key_of_an_older_file_is_protected_and_read_back) {
    write_config(Json{{"whatsapp", {{"api_key", CLEAR_KEY}, {"session", "s"}}}});
    std::string first_file;
    {
        Config config;
        EXPECT_EQ(config.get({"whatsapp", "api_key"}), Json(CLEAR_KEY));
        first_file = file_text();
    }
    EXPECT_THAT(first_file, Not(HasSubstr(CLEAR_KEY)));
    EXPECT_TRUE(platform::is_protected_secret(file_json()["whatsapp"]["api_key"].get<std::string>()));
    Config later;
    EXPECT_EQ(later.get({"whatsapp", "api_key"}), Json(CLEAR_KEY));
    // The second construction saves too. Comparing the whole text, not the parsed tree, shows that
    // the protected form and the layout survive a load and save byte for byte.
    EXPECT_EQ(file_text(), first_file) << "an unchanged key is written back as it was read";
}

TEST_F(ConfigTest, key_set_through_the_store_never_reaches_the_file_in_clear) {
    Config config;
    config.set({"whatsapp", "api_key"}, CLEAR_KEY);
    EXPECT_THAT(file_text(), Not(HasSubstr(CLEAR_KEY)));
    EXPECT_EQ(config.get({"whatsapp", "api_key"}), Json(CLEAR_KEY));
    // A fresh Config has nothing but the file to read from, so this proves the protected form
    // opens again. The line before could pass from memory alone.
    EXPECT_EQ(Config().get({"whatsapp", "api_key"}), Json(CLEAR_KEY));
    config.set({"whatsapp", "api_key"}, "");
    EXPECT_EQ(file_json()["whatsapp"]["api_key"], Json(""));
}

TEST_F(ConfigTest, foreign_protected_key_is_kept_until_a_new_key_is_set) {
    std::string foreign;
    {
        // The other identity lasts for this block. It must end before the Config below is built,
        // or the key would open normally and no warning would appear.
        MachineIdentity elsewhere("another machine entirely");
        foreign = platform::protect_secret(CLEAR_KEY);
    }
    write_config(Json{{"whatsapp", {{"api_key", foreign}, {"session", "s"}}}});
    Config config;
    EXPECT_THAT(lines(), ElementsAre("Info: Loaded config.json from <path>",
                                     "Warning: The API key in <path> was protected on another machine and cannot be "
                                     "opened here. Enter the API key again.",
                                     "Info: Configuration saved to <path>"));
    EXPECT_EQ(config.get({"whatsapp", "api_key"}), Json(""));
    // Construction has already saved once by now, as the last notice shows, so the foreign form
    // must have been carried through that save although get could not return the key.
    EXPECT_EQ(file_json()["whatsapp"]["api_key"], Json(foreign));

    // Saving an unrelated member rewrites the whole file, which is a second chance to lose the
    // foreign key.
    config.set({"whatsapp", "session"}, "other");
    config.set({"whatsapp", "api_key"}, "");
    EXPECT_EQ(file_json()["whatsapp"]["api_key"], Json(foreign)) << "never replaced by an empty key";
    EXPECT_EQ(Config().get({"whatsapp", "api_key"}), Json(""));
    EXPECT_EQ(file_json()["whatsapp"]["api_key"], Json(foreign));

    config.set({"whatsapp", "api_key"}, "key_new");
    // Checked in two steps: the stored text has changed, and it now opens on this machine to the
    // new key.
    const std::string now = file_json()["whatsapp"]["api_key"].get<std::string>();
    EXPECT_NE(now, foreign);
    EXPECT_EQ(platform::unprotect_secret(now), std::optional<std::string>("key_new"));
}

// A config.json carried over from a Windows machine: its DPAPI form must not
// be taken for a clear key (and protected again around itself).
TEST_F(ConfigTest, key_protected_by_the_windows_form_is_foreign_here_and_kept) {
    const std::string windows_form = "brenvik-protected:dpapi:v1:AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAA";
    EXPECT_TRUE(platform::is_protected_secret(windows_form));
    // The two answers together mark a foreign key: recognised as protected, yet not to be opened.
    // A clear key would fail the first check.
    EXPECT_EQ(platform::unprotect_secret(windows_form), std::nullopt);

    write_config(Json{{"whatsapp", {{"api_key", windows_form}, {"session", "s"}}}});
    Config config;
    EXPECT_THAT(lines(), ElementsAre("Info: Loaded config.json from <path>",
                                     "Warning: The API key in <path> was protected on another machine and cannot be "
                                     "opened here. Enter the API key again.",
                                     "Info: Configuration saved to <path>"));
    EXPECT_EQ(config.get({"whatsapp", "api_key"}), Json(""));
    // Equality with the original text also rules out a second layer of protection around the
    // first.
    EXPECT_EQ(file_json()["whatsapp"]["api_key"], Json(windows_form));
}

// The Config is built and the file text taken before the identity is swapped, so the one notice
// and the unchanged file can be put down to the set. It reports the failure as a notice and does
// not throw.
TEST_F(ConfigTest, machine_without_identity_refuses_to_write_the_key_in_clear) {
    Config config;
    const std::string before = file_text();
    MachineIdentity none(std::vector<std::string>{"", ""});
    notices_.clear();
    config.set({"whatsapp", "api_key"}, CLEAR_KEY);
    // An ASSERT, because lines()[0] below needs an element to read.
    ASSERT_EQ(notices_.lines().size(), 1u);
    EXPECT_THAT(lines()[0], StartsWith("Error saving configuration to <path>: "));
    EXPECT_EQ(file_text(), before);
}

}  // namespace
}  // namespace brenvik::testing
