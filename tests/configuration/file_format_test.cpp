/*
 * Pins the stored text format at three levels: quote_config_text string by string,
 * write_config_json on small trees, and Config on whole files. The Config tests construct one on a
 * file, then compare its values and the file text. The expected format is ASCII with CR LF line
 * ends, a four-blank indent and no line end after the last brace.
 */
#include "configuration/config.h"
#include "configuration/json_writer.h"
#include "tests/configuration/config_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brenvik::testing {
namespace {

using ::testing::ElementsAre;

TEST(ConfigTextEscapes, every_character_class_is_written_as_the_format_wants) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"plain ~ text / slash", R"("plain ~ text / slash")"},
        {"quote \" backslash \\", R"("quote \" backslash \\")"},
        {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
        {std::string("nul \0 x", 7), R"("nul \u0000 x")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"del \x7f", R"("del \u007f")"},
        {"\xc2\x80 \xc2\xa0", R"("\u0080 \u00a0")"},  // C1 control, no-break space
        {"caf\xc3\xa9", R"("caf\u00e9")"},
        {"We\xe2\x80\x99ve", R"("We\u2019ve")"},
        {"\xef\xbf\xbf", R"("\uffff")"},
        {"\xf0\x9f\x8e\x89", R"("\ud83c\udf89")"},                    // U+1F389 party popper
        {"\xf0\x9f\x97\x93\xef\xb8\x8f", R"("\ud83d\uddd3\ufe0f")"},  // U+1F5D3 U+FE0F
        {"\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},                    // U+10FFFF
        {"bad \xff byte", R"("bad \ufffd byte")"},
        {"cut \xe2\x80", R"("cut \ufffd\ufffd")"},
        {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
        {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_config_text(c.in), c.out) << c.out;
        // Replaced bytes are lost, so those rows cannot read back to their input.
        if (c.in.find('\xff') == std::string::npos && c.out.find("fffd") == std::string::npos) {
            EXPECT_EQ(Json::parse(c.out), Json(c.in)) << "does not read back: " << c.out;
        }
    }
}

TEST(ConfigFileLayout, nesting_empty_containers_and_scalars) {
    const Json tree = Json::parse(R"({"a": {"b": [1, -2.5, true, null, {}, [], {"c": "d"}], "e": {}}, "f": []})");
    const std::string expected =
        "{\r\n"
        "    \"a\": {\r\n"
        "        \"b\": [\r\n"
        "            1,\r\n"
        "            -2.5,\r\n"
        "            true,\r\n"
        "            null,\r\n"
        "            {},\r\n"
        "            [],\r\n"
        "            {\r\n"
        "                \"c\": \"d\"\r\n"
        "            }\r\n"
        "        ],\r\n"
        "        \"e\": {}\r\n"
        "    },\r\n"
        "    \"f\": []\r\n"
        "}";
    EXPECT_EQ(write_config_json(tree), expected);
    EXPECT_EQ(write_config_json(Json::object()), "{}");
    // Member names need the same escaping as values.
    EXPECT_EQ(write_config_json(Json::parse(R"({"k\u00e9y": 1})")), "{\r\n    \"k\\u00e9y\": 1\r\n}");
}

TEST_F(ConfigTest, file_the_store_wrote_reads_back_unchanged) {
    const std::string canonical = fixture("round_trip_config.json");
    write_config(canonical);
    Config config;
    // Nothing to change: nothing written.
    EXPECT_THAT(lines(), ElementsAre("Info: Loaded config.json from <path>"));
    EXPECT_EQ(file_text(), canonical);
    // Six code points of three bytes each make the 18 bytes, so the cut falls between characters.
    EXPECT_EQ(config.get_text({"templates", "delivery_note", "message"}).substr(0, 18),
              "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87");
    // The literal is split because \x7fb would be read as one hex escape.
    EXPECT_EQ(config.get({"extra_section", "del"}), Json("a\x7f"
                                                         "b"));
    Config again;
    EXPECT_EQ(file_text(), canonical);
    EXPECT_EQ(again.tree(), config.tree());
}

TEST_F(ConfigTest, templates_read_back_with_their_exact_characters) {
    Config first;
    // A second Config is used so that the checks can cover text written out and read in again, not
    // just built-in values.
    Config config;
    const std::string quotation = config.get_text({"templates", "quotation", "message"});
    EXPECT_NE(quotation.find("\n\xf0\x9f\x8e\x89 Quotation #: {{quotation_number}}\n"), std::string::npos);
    EXPECT_NE(quotation.find("\n\xf0\x9f\x97\x93\xef\xb8\x8f Date: {{quotation_date}}\n"), std::string::npos);
    const std::string order = config.get_text({"templates", "purchase_order", "message"});
    EXPECT_NE(order.find("We\xe2\x80\x99ve issued"), std::string::npos);
    const std::string reminder = config.get_text({"templates", "payment_reminder", "message"});
    EXPECT_NE(reminder.find("\xf0\x9f\xa7\xbe Invoice #"), std::string::npos);
    // A plain apostrophe here, U+2019 in the purchase order text: neither may be turned into the
    // other.
    EXPECT_NE(reminder.find("If you've already"), std::string::npos);
    EXPECT_NE(config.get_text({"templates", "invoice", "message"}).find("invoice here \n\n"), std::string::npos);
    EXPECT_EQ(config.get_text({"templates", "quotation", "template_name"}), "Quotation Sent");
}

TEST_F(ConfigTest, hand_formatted_file_is_rewritten_in_the_store_format) {
    // LF line ends, two-blank indent, raw UTF-8 and a byte-order mark.
    write_config(
        std::string("\xef\xbb\xbf{\n  \"whatsapp\": {\"session\": \"\"},\n  \"templates\": {\n"
                    "    \"invoice\": {\"message\": \"caf\xc3\xa9 \xf0\x9f\x8e\x89\"}\n  }\n}\n"));
    Config config;
    EXPECT_EQ(config.get_text({"templates", "invoice", "message"}), "caf\xc3\xa9 \xf0\x9f\x8e\x89");
    const std::string text = file_text();
    EXPECT_NE(text.find("\"message\": \"caf\\u00e9 \\ud83c\\udf89\"\r\n"), std::string::npos);
    // In a file that opens with a brace and CR LF, the CR is at 1 and the LF at 2, so 2 == 1 + 1;
    // a bare LF any earlier would break the equality.
    EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);  // the first line ends in CR LF
    // A byte-order mark carried over from the input would fail here too, as it starts with 0xef.
    for (const unsigned char ch : text) {
        ASSERT_LT(ch, 0x80u) << "non-ASCII byte in the file";
    }
    EXPECT_EQ(text.back(), '}');
}

}  // namespace
}  // namespace brenvik::testing
