#include "app/update/updater.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace brenvik {
namespace {

TEST(Version, compares_component_by_component_as_whole_numbers) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    const Case cases[] = {
        {"7.1", "7.1", false},   {"7.1.0", "7.1", false},    {"7.1", "7.1.0", false}, {"7.10", "7.1", true},
        {"7.10", "7.9", true},   {"7.2", "7.1", true},       {"7.02", "7.1", true},   {"7.02", "7.2", false},
        {"7.1.1", "7.1", true},  {"7.0.9", "7.1", false},    {"6.99", "7.1", false},  {"8", "7.1", true},
        {"7", "7.0.0.0", false}, {"7.1.0.0.1", "7.1", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
    }
}

TEST(Version, normal_form_drops_leading_zeros_and_keeps_every_component) {
    EXPECT_EQ(normal_version("7.02"), "7.2");
    EXPECT_EQ(normal_version("007.000.10"), "7.0.10");
    EXPECT_EQ(normal_version("7.1.0"), "7.1.0");
    EXPECT_EQ(normal_version("18446744073709551615"), "18446744073709551615");
}

TEST(Version, refuses_texts_that_are_not_dotted_whole_numbers) {
    for (const char* text : {"", ".", "7.", ".7", "7..1", "v7.2", "7.2-beta", " 7.2", "7.2 ", "-1", "7.+2", "7,2",
                             "18446744073709551616"}) {
        EXPECT_THROW(parse_version(text), std::invalid_argument) << "'" << text << "'";
    }
}

}  // namespace
}  // namespace brenvik
