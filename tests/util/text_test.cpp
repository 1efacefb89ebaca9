#include "util/text.h"

#include <gtest/gtest.h>

namespace brenvik::text {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(DecodeUtf8Lossy, replaces_each_maximal_invalid_subpart_once) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\x80"
         "b",
         "a" + fffd + "b"},         // lone continuation byte
        {"a\xE2\x82", "a" + fffd},  // truncated at the end
        {"\xE2\x82"
         "x",
         fffd + "x"},                                     // truncated in the middle
        {"\xC0\xAF", fffd + fffd},                        // overlong form
        {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xFF\xFE", fffd + fffd},
        {std::string("nul\0in", 6), std::string("nul\0in", 6)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
    }
}

TEST(FirstChars, counts_code_points_and_never_splits_one) {
    const std::string text =
        "ab\xE2\x82\xAC"
        "c\xF0\x9F\x98\x80";  // a b € c 😀
    EXPECT_EQ(first_chars(text, 0), "");
    EXPECT_EQ(first_chars(text, 2), "ab");
    EXPECT_EQ(first_chars(text, 3), "ab\xE2\x82\xAC");
    EXPECT_EQ(first_chars(text, 5), text);
    EXPECT_EQ(first_chars(text, 500), text);
}

TEST(CutForLog, keeps_short_texts_and_cuts_long_ones_on_a_character_boundary_with_a_note) {
    const std::string euro = "\xE2\x82\xAC";
    const std::string ellipsis = "\xE2\x80\xA6";
    std::string euros;
    for (int i = 0; i < 2001; ++i) euros += euro;
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {std::string(2000, 'x'), std::string(2000, 'x')},
        {std::string(2001, 'x'), std::string(2000, 'x') + ellipsis + " (cut, 2001 characters)"},
        {euros.substr(0, 2000 * 3), euros.substr(0, 2000 * 3)},  // 6,000 bytes but 2,000 characters
        {euros, euros.substr(0, 2000 * 3) + ellipsis + " (cut, 2001 characters)"},
        {"a" + euros, "a" + euros.substr(0, 1999 * 3) + ellipsis + " (cut, 2002 characters)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut_for_log(c.in), c.out) << c.in.size();
    }
    EXPECT_EQ(cut_for_log("abcdef", 3), "abc" + ellipsis + " (cut, 6 characters)");
}

TEST(CutForLog, twenty_megabytes_become_one_short_line) {
    const std::string cut = cut_for_log(std::string(20'000'000, 's'));
    EXPECT_EQ(cut, std::string(2000, 's') + "\xE2\x80\xA6 (cut, 20000000 characters)");
}

TEST(Trim, removes_white_space_of_any_kind_at_both_ends_only) {
    EXPECT_EQ(trim("  \t\r\n a b \n"), "a b");
    EXPECT_EQ(trim("\xC2\xA0x\xE3\x80\x80"), "x");    // no-break space, ideographic space
    EXPECT_EQ(trim("\xE2\x82\xAC"), "\xE2\x82\xAC");  // a multi-byte non-space stays
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim(""), "");
}

TEST(SplitTrimmed, gives_the_trimmed_pieces_between_separators_without_empty_ones) {
    using Pieces = std::vector<std::string>;
    EXPECT_EQ(split_trimmed(" a ; b;c ", ';'), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(split_trimmed(";; a ;\t;", ';'), (Pieces{"a"}));
    EXPECT_EQ(split_trimmed("a,b;c", ','), (Pieces{"a", "b;c"}));  // only the given separator splits
    EXPECT_EQ(split_trimmed("single", ';'), (Pieces{"single"}));
    EXPECT_EQ(split_trimmed(" ", ','), Pieces{});
    EXPECT_EQ(split_trimmed("", ','), Pieces{});
}

}  // namespace
}  // namespace brenvik::text
