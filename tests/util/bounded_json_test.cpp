#include "util/bounded_json.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace brenvik {
namespace {

using OrderedJson = nlohmann::ordered_json;

std::string arrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(JsonDepthOverrun, counts_arrays_and_objects_outside_strings_only) {
    struct Case {
        std::string text;
        std::size_t max_depth;
        std::optional<std::size_t> overrun;
    };
    const Case cases[] = {
        {"42", 0, std::nullopt},
        {"[]", 0, 0},
        {"[]", 1, std::nullopt},
        {R"({"a": [{"b": []}]})", 4, std::nullopt},
        {R"({"a": [{"b": []}]})", 3, 13},
        {R"([1, [2], [3], [[4]]])", 3, std::nullopt},  // siblings do not add up
        {R"(["[[[[", "{{{{"])", 1, std::nullopt},      // brackets inside strings
        {R"(["a\"[[[[", "\\", [[]]])", 2, 19},         // escaped quote, escaped backslash
        {"]]]][[", 2, std::nullopt},                   // stray closers never go below zero
        {arrays(64), 64, std::nullopt},
        {arrays(65), 64, 64},
        {"[\"unterminated [[[[", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_depth_overrun(c.text, c.max_depth), c.overrun) << c.text;
    }
}

TEST(ParseJsonBounded, reads_within_the_bound_and_refuses_past_it) {
    EXPECT_EQ(parse_json_bounded<OrderedJson>(arrays(64)).dump().size(), 128u);
    EXPECT_EQ(parse_json_bounded<OrderedJson>(R"({"status": "WORKING"})")["status"], "WORKING");
    try {
        parse_json_bounded<nlohmann::json>(R"({"status": )" + arrays(100000) + "}");
        FAIL() << "a text 100,000 deep was read";
    } catch (const JsonTooDeep& e) {
        EXPECT_STREQ(e.what(), "JSON nested deeper than 64 levels (at byte 75)");
    }
    EXPECT_THROW(parse_json_bounded<OrderedJson>("{"), OrderedJson::parse_error);
    EXPECT_THROW(parse_json_bounded<OrderedJson>(""), OrderedJson::parse_error);
}

TEST(TryParseJsonBounded, gives_nothing_for_too_deep_or_invalid_text) {
    EXPECT_EQ(try_parse_json_bounded<OrderedJson>("[1]"), OrderedJson::array({1}));
    EXPECT_FALSE(try_parse_json_bounded<OrderedJson>(arrays(30000)));
    EXPECT_FALSE(try_parse_json_bounded<OrderedJson>("[1,"));
    EXPECT_TRUE(try_parse_json_bounded<OrderedJson>(arrays(3), 3));
    EXPECT_FALSE(try_parse_json_bounded<OrderedJson>(arrays(4), 3));
}

}  // namespace
}  // namespace brenvik
