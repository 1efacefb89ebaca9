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

TEST(EscapeControls, writes_every_control_and_line_separator_out_visibly) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain \\ C:\\path caf\xC3\xA9 \xF0\x9F\x86\x95", "plain \\ C:\\path caf\xC3\xA9 \xF0\x9F\x86\x95"},
        {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {std::string("nul\0x\x7f\x01", 7), "nul\\x00x\\x7f\\x01"},
        {"nel\xC2\x85 csi\xC2\x9B nbsp\xC2\xA0", "nel\\u0085 csi\\u009b nbsp\xC2\xA0"},  // C1 only, not U+00A0
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\u2028ps\\u2029"},
        {"rlo\xE2\x80\xAE"
         "fdp.xml pdi\xE2\x81\xA9",
         "rlo\\u202efdp.xml pdi\\u2069"},
        {"dash\xE2\x80\x93 ellipsis\xE2\x80\xA6", "dash\xE2\x80\x93 ellipsis\xE2\x80\xA6"},  // neighbours stay
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
    }
    EXPECT_EQ(escape_controls("Traceback:\n  x: a\rb\n", LineFeeds::keep), "Traceback:\n  x: a\\rb\n");
}

TEST(RedactUrlCredentials, masks_the_user_info_of_every_url_and_nothing_else) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"404 Client Error: Not Found for url: http://admin:S3cretPw@host/api/sessions/x",
         "404 Client Error: Not Found for url: http://admin:***@host/api/sessions/x"},
        {"Invalid URL 'https://u:p@ss@10.0.0.1:3000/': x", "Invalid URL 'https://u:***@10.0.0.1:3000/': x"},
        {"https://TOKEN@host?q=a@b", "https://***@host?q=a@b"},  // "@" after the host is not user-info
        {"a http://x:1@h1 and ftp://y:2@h2#f", "a http://x:***@h1 and ftp://y:***@h2#f"},
        {"http://admin:***@host/", "http://admin:***@host/"},  // twice is once
        {"http://:pw@host/", "http://***@host/"},
        {"no url: mail me at a@b.c", "no url: mail me at a@b.c"},
        {"http://host/path/user@x", "http://host/path/user@x"},
        {"://u:p@h", "://u:p@h"},
        {"http://@host/", "http://@host/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redact_url_credentials(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace brenvik::text
