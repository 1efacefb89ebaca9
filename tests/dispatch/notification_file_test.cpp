// Reading notification files: element lookup, encodings, and the hardening
// against outside resources and entity expansion.
#include "app/dispatch/notification_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <system_error>

namespace brenvik {
namespace {

using brenvik::testing::TempDir;
using brenvik::testing::write_file;

// An expected value of nullopt means no element matched, while an empty string means one matched
// and held no text. The two must stay apart, which is why this is an optional and not a plain
// string.
struct LookupCase {
    const char* label;
    const char* xml;
    const char* name;
    std::optional<std::string> expected;
};
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as LookupCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.label;
}

class ElementLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ElementLookup, finds_the_value_the_rules_give) {
    const auto& c = GetParam();
    // The optional itself is compared, so a missing element does not pass for an empty one. The
    // document is streamed as well, because the label alone does not show what was parsed.
    EXPECT_EQ(NotificationFile::parse(c.xml).element_text(c.name), c.expected) << c.xml;
}

// Each label also becomes part of the test's name through the lambda at the end, so labels must be
// unique and hold only letters, digits and underscores. In the internal entity case two steps are
// at work: the declaration turns &#38; into "&", so the entity holds "Acme &amp; Co", and its use
// in PARTY then resolves &amp;, giving "Acme & Co". In the CDATA case the same &amp; stays as
// written, since references are not resolved there.
INSTANTIATE_TEST_SUITE_P(
    Rules, ElementLookup,
    ::testing::Values(
        LookupCase{"first_in_document_order_at_any_depth", "<r><a><b><MOBILE>1</MOBILE></b></a><MOBILE>2</MOBILE></r>",
                   "MOBILE", "1"},
        LookupCase{"root_is_never_a_candidate", "<MOBILE><x/></MOBILE>", "MOBILE", std::nullopt},
        LookupCase{"same_name_below_the_root_counts", "<MOBILE>1<MOBILE>2</MOBILE></MOBILE>", "MOBILE", "2"},
        LookupCase{"names_are_case_sensitive", "<r><mobile>1</mobile><Mobile>2</Mobile></r>", "MOBILE", std::nullopt},
        LookupCase{"prefixed_namespace_never_matches",
                   "<r xmlns:n='urn:n'><n:MOBILE>1</n:MOBILE><MOBILE>2</MOBILE></r>", "MOBILE", "2"},
        LookupCase{"default_namespace_on_the_element_never_matches",
                   "<r><MOBILE xmlns='urn:n'>1</MOBILE><MOBILE>2</MOBILE></r>", "MOBILE", "2"},
        LookupCase{"default_namespace_inherited_from_the_root_never_matches", "<r xmlns='urn:x'><MOBILE>1</MOBILE></r>",
                   "MOBILE", std::nullopt},
        LookupCase{"value_stops_at_the_first_child_element", "<r><TEXT>a<b>x</b>c</TEXT></r>", "TEXT", "a"},
        LookupCase{"comments_and_instructions_are_skipped", "<r><TEXT>a<!--c-->b<?pi x?>c</TEXT></r>", "TEXT", "abc"},
        LookupCase{"character_and_predefined_references_resolve",
                   "<r><TEXT>&lt;&amp;&gt;&quot;&apos;&#233;&#x20AC;</TEXT></r>", "TEXT", "<&>\"'\xC3\xA9\xE2\x82\xAC"},
        LookupCase{"internal_entities_resolve",
                   "<!DOCTYPE r [<!ENTITY co 'Acme &#38;amp; Co'>]><r><PARTY>&co; Ltd</PARTY></r>", "PARTY",
                   "Acme & Co Ltd"},
        LookupCase{"cdata_is_character_content", "<r><TEXT>x <![CDATA[<b>&amp;]]> y</TEXT></r>", "TEXT",
                   "x <b>&amp; y"},
        LookupCase{"value_is_not_trimmed", "<r><TEXT>  a\t\n</TEXT></r>", "TEXT", "  a\t\n"},
        LookupCase{"first_counts_even_when_empty", "<r><MOBILE/><MOBILE>1</MOBILE></r>", "MOBILE", ""},
        LookupCase{"attributes_are_not_content", "<r><MOBILE value='1'/></r>", "MOBILE", ""},
        LookupCase{"absent_element_gives_nothing", "<r><PARTY>p</PARTY></r>", "MOBILE", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

// The document is a std::string rather than a C string because UTF-16 text has a zero byte in
// every ASCII character, and a C string would end at the first of them.
struct EncodingCase {
    const char* label;
    std::string bytes;
    std::string expected_utf8;
};
// Only the label is printed, which keeps undecoded bytes and the very long value out of the
// parameter's description.
void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.label;
}

// Builds the UTF-16 bytes by hand, so the result does not depend on the byte order of the machine
// running the test. Units are written one by one, and a surrogate pair would simply pass through
// as two units.
std::string utf16(const std::u16string& text, bool big_endian) {
    // The byte order mark comes first and is the only thing that tells the parser the order, since
    // the declaration in these documents says just "UTF-16".
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t ch : text) {
        const char hi = static_cast<char>(ch >> 8);
        const char lo = static_cast<char>(ch & 0xFF);
        // For the euro sign, U+20AC, hi is 0x20 and lo is 0xAC: big-endian gives 20 AC,
        // little-endian AC 20.
        out += big_endian ? hi : lo;
        out += big_endian ? lo : hi;
    }
    return out;
}

// `times` copies of one windows-1252 byte in PARTY: far more than the parser
// converts in one go, and each byte grows to three in UTF-8.
EncodingCase long_windows_1252_value(std::size_t times) {
    // The expected text is built apart from the parser, one euro sign (E2 82 AC) for each 0x80
    // byte. With 50000 copies it is 150000 bytes long, so a conversion that loses or splits a
    // character where two chunks meet shows up as a difference.
    std::string utf8;
    for (std::size_t i = 0; i < times; ++i) {
        utf8 += "\xE2\x82\xAC";
    }
    return {"windows_1252_long_value",
            "<?xml version='1.0' encoding='windows-1252'?><r><PARTY>" + std::string(times, '\x80') + "</PARTY></r>",
            utf8};
}

class Encodings : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(Encodings, the_declared_encoding_is_honoured) {
    // A plain string is compared with the returned optional, so a document in which PARTY is not
    // found fails here too.
    EXPECT_EQ(NotificationFile::parse(GetParam().bytes).element_text("PARTY"), GetParam().expected_utf8);
}

// Some literals are broken just before "Caf" because a hex escape takes every hex digit that
// follows: in "\x93Caf" the letters C, a and f would be read as part of the number. Joining two
// adjacent literals ends the escape where it should.
INSTANTIATE_TEST_SUITE_P(
    Declared, Encodings,
    ::testing::Values(
        EncodingCase{"windows_1252",
                     "<?xml version='1.0' encoding='windows-1252'?><r><PARTY>\x80 \x93"
                     "Caf\xE9\x94</PARTY></r>",
                     "\xE2\x82\xAC \xE2\x80\x9C"
                     "Caf\xC3\xA9\xE2\x80\x9D"},
        EncodingCase{"cp1252_in_any_case", "<?xml version='1.0' encoding='Cp1252'?><r><PARTY>\x8A\x9F\x99</PARTY></r>",
                     "\xC5\xA0\xC5\xB8\xE2\x84\xA2"},
        // Windows' own conversion keeps the five unassigned bytes as C1
        // controls; iconv would reject the whole file.
        EncodingCase{"windows_1252_unassigned_bytes",
                     "<?xml version='1.0' encoding='windows-1252'?><r><PARTY>\x81\x8D\x8F\x90\x9D</PARTY></r>",
                     "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
        EncodingCase{"windows_1252_latin1_half",
                     "<?xml version='1.0' encoding='WINDOWS-1252'?><r><PARTY>\xA0\xC0\xFF</PARTY></r>",
                     "\xC2\xA0\xC3\x80\xC3\xBF"},
        long_windows_1252_value(50000),
        EncodingCase{"iso_8859_1", "<?xml version='1.0' encoding='ISO-8859-1'?><r><PARTY>Jos\xE9</PARTY></r>",
                     "Jos\xC3\xA9"},
        EncodingCase{"utf8_without_declaration", "<r><PARTY>Jos\xC3\xA9 \xE2\x82\xAC</PARTY></r>",
                     "Jos\xC3\xA9 \xE2\x82\xAC"},
        EncodingCase{"utf8_with_byte_order_mark", "\xEF\xBB\xBF<r><PARTY>\xE2\x82\xAC</PARTY></r>", "\xE2\x82\xAC"},
        EncodingCase{"utf16_little_endian",
                     utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><PARTY>Jos\u00e9 \u20ac</PARTY></r>", false),
                     "Jos\xC3\xA9 \xE2\x82\xAC"},
        EncodingCase{"utf16_big_endian",
                     utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><PARTY>\u20ac</PARTY></r>", true),
                     "\xE2\x82\xAC"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(NotificationFileErrors, unusable_documents_are_rejected) {
    // Each entry breaks a different rule, from an empty document to a second root element. In the
    // UTF-8 entry, C3 opens a two-byte character and needs a byte from 80 to BF next, but 28 is an
    // ordinary "(".
    const char* broken[] = {
        "",
        "<r><MOBILE>1</r>",
        "<r><MOBILE>1</MOBILE>",
        "<r>&undeclared;</r>",
        "<?xml version='1.0' encoding='no-such-charset'?><r/>",
        "<r><PARTY>\xC3\x28</PARTY></r>",  // invalid UTF-8
        "<r/><r/>",
    };
    for (const char* xml : broken) {
        // An exception of an unrelated type fails the check as well, so callers can rely on
        // catching XmlDocumentError for any of these faults.
        EXPECT_THROW(NotificationFile::parse(xml), XmlDocumentError) << xml;
    }
}

TEST(NotificationFileErrors, message_names_the_problem) {
    try {
        NotificationFile::parse("<r>\n<MOBILE>1</PARTY></r>");
        FAIL();
    } catch (const XmlDocumentError& e) {
        // Only fragments are looked for here; the exact wording is pinned by the test that
        // follows.
        EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("MOBILE"), std::string::npos) << e.what();
    }
}

// The faults an export makes most, each said in words with its line, and
// never by the parser's function names.
TEST(NotificationFileErrors, common_faults_are_said_in_words_with_their_line) {
    // Three of the cases end in this same hint, so it is kept in one place.
    const std::string amp = "write a plain \"&\" as \"&amp;\"";
    struct Case {
        const char* xml;
        std::string reason;
    };
    const Case cases[] = {
        {"<r>\n<PARTY>Ravi & Sons</PARTY></r>", "line 2: an \"&\" that does not begin an entity; " + amp},
        {"<r><PARTY>R&D</PARTY></r>", "line 1: an \"&\" without the \";\" that would end an entity; " + amp},
        {"<r>\n\n<PARTY>&nbsp;</PARTY></r>", "line 3: the entity \"&nbsp;\" is not defined; " + amp},
        {"<r>\n<MOBILE>1</PARTY></r>", "line 2: the element <MOBILE> opened on line 2 is closed by </PARTY>"},
        {"<r>\n<MOBILE>1</MOBILE>",
         "line 2: the file ends before the element <r> opened on line 1 is closed (it may be cut short)"},
        {"<r/><r/>", "line 1: more follows after the end of the root element"},
        {"", "line 1: no XML element found (the file is empty or holds plain text)"},
        {"MOBILE=98765", "line 1: no XML element found (the file is empty or holds plain text)"},
        {"<r><PARTY>\xC3\x28</PARTY></r>",
         "line 1: bytes that are not UTF-8; a file in another encoding must name it in its XML declaration, such as "
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"},
        {"<?xml version='1.0' encoding='no-such-charset'?><r/>",
         "line 1: the encoding \"no-such-charset\" that the XML declaration names is not supported"},
        {"<r><1/></r>", "line 1: a \"<\" that does not begin a tag; write a plain \"<\" as \"&lt;\""},
        {"<r a='<'/>", "line 1: a \"<\" inside an attribute value; write it as \"&lt;\""},
        {"<r a=1/>", "line 1: an attribute value without quotes"},
        {"<r a='1' a='2'/>", "line 1: the attribute \"a\" appears twice in one tag"},
        {"<r>\x01</r>", "line 1: a control character (code 1) that XML does not allow"},
        {"<r><!-- x", "line 1: a comment that is never closed with \"-->\""},
        {"<r", "line 1: the tag <r has no closing \">\""},
    };
    for (const Case& c : cases) {
        try {
            NotificationFile::parse(c.xml);
            // ADD_FAILURE records the failure without leaving the function, so the remaining cases
            // still run.
            ADD_FAILURE() << "parsed: " << c.xml;
        } catch (const XmlDocumentError& e) {
            // The whole message is compared, prefix included, so parser wording added before or
            // after the reason fails the test.
            EXPECT_EQ(std::string(e.what()), "XML file is not well-formed (" + c.reason + ")") << c.xml;
        }
    }
}

// libxml2 quotes the first 50 bytes after the fault and may cut a character
// in two; the message goes into the log, so it must stay valid UTF-8.
TEST(NotificationFileErrors, message_quoting_the_document_stays_valid_utf8) {
    // The three-byte character starts after 47, 48 or 49 other bytes, and the quote holds 50. So
    // it fits whole (47 + 3 = 50), or is cut after two bytes, or after one.
    for (const std::size_t before : {47, 48, 49}) {
        const std::string xml = "<r><![CDATA[" + std::string(before, 'x') + "\xE2\x80\x81tail";
        try {
            NotificationFile::parse(xml);
            FAIL();
        } catch (const XmlDocumentError& e) {
            const std::string what = e.what();
            // Decoding must leave the message as it is; a difference means it held bytes that were
            // not valid UTF-8.
            EXPECT_EQ(brenvik::text::decode_utf8_lossy(what), what) << before;
            // Makes sure the fault was the one whose message quotes the document. With another
            // message the check above could pass without any cut having been tried.
            EXPECT_NE(what.find("CData section not finished"), std::string::npos) << what;
        }
    }
}

TEST(NotificationFileErrors, a_file_that_cannot_be_opened_is_a_system_error) {
    TempDir dir;
    // The file is never created in the fresh directory. The caller can tell a failure to open from
    // a fault in the XML by the exception's type.
    EXPECT_THROW(NotificationFile::read(dir / "missing.xml"), std::system_error);
}

TEST(NotificationFileErrors, read_parses_the_file) {
    TempDir dir;
    write_file(dir / "n.xml", "<r><MOBILE>98</MOBILE></r>");
    EXPECT_EQ(NotificationFile::read(dir / "n.xml").element_text("MOBILE"), "98");
}

// Outside resources: the file is refused as a whole and the secret never
// reaches a value or the error text.
class OutsideResources : public ::testing::Test {
protected:
    void SetUp() override { write_file(secret_path, "TOP-SECRET-CONTENT"); }

    // FAIL leaves only this helper, so a test that calls it twice still tries its second document.
    // If parsing does succeed, the failure text shows what PARTY came to hold.
    void expect_refused(const std::string& xml) {
        try {
            auto file = NotificationFile::parse(xml);
            FAIL() << "parsed: " << file.element_text("PARTY").value_or("(none)");
        } catch (const XmlDocumentError& e) {
            EXPECT_EQ(std::string(e.what()).find("TOP-SECRET"), std::string::npos) << e.what();
        }
    }

    // Must stay declared before secret_path, whose initializer uses it; members are initialized in
    // the order of their declaration.
    TempDir dir;
    std::filesystem::path secret_path = dir / "secret.txt";
};

TEST_F(OutsideResources, system_entity_naming_a_local_file_is_refused) {
    // The same file is named twice, first as a file URL and then as a bare path, since a parser
    // may treat the two forms differently.
    expect_refused("<!DOCTYPE r [<!ENTITY s SYSTEM 'file://" + secret_path.string() + "'>]><r><PARTY>&s;</PARTY></r>");
    expect_refused("<!DOCTYPE r [<!ENTITY s SYSTEM '" + secret_path.string() + "'>]><r><PARTY>&s;</PARTY></r>");
}

TEST_F(OutsideResources, external_parameter_entity_is_refused) {
    // The DTD declares the entity with the marker text itself, so if it were loaded, &s; would
    // resolve and the marker would turn up in PARTY.
    write_file(dir / "evil.dtd", "<!ENTITY s 'TOP-SECRET-CONTENT'>");
    expect_refused("<!DOCTYPE r [<!ENTITY % p SYSTEM 'file://" + (dir / "evil.dtd").string() +
                   "'> %p;]><r><PARTY>&s;</PARTY></r>");
}

TEST_F(OutsideResources, external_dtd_is_never_loaded) {
    write_file(dir / "evil.dtd", "<!ENTITY s 'TOP-SECRET-CONTENT'>");
    const std::string xml =
        "<!DOCTYPE r SYSTEM 'file://" + (dir / "evil.dtd").string() + "'><r><PARTY>[&s;]</PARTY></r>";
    // Either outcome is accepted here, unlike in the tests that expect a refusal: the parse may
    // succeed with &s; left unresolved, or it may throw. Only the marker text must not appear, in
    // the value or in the message.
    try {
        const auto value = NotificationFile::parse(xml).element_text("PARTY");
        EXPECT_EQ(value.value_or("").find("TOP-SECRET"), std::string::npos);
    } catch (const XmlDocumentError& e) {
        EXPECT_EQ(std::string(e.what()).find("TOP-SECRET"), std::string::npos);
    }
}

TEST_F(OutsideResources, no_network_request_is_made) {
    brenvik::testing::TestServer server;
    // Atomic because the server runs its handler on a thread of its own.
    std::atomic<int> requests{0};
    // The pattern matches every path, so any GET the parser might make is counted whatever it asks
    // for.
    server.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_content("<!ENTITY s 'TOP-SECRET-CONTENT'>", "text/plain");
    });
    server.start();
    expect_refused("<!DOCTYPE r [<!ENTITY s SYSTEM '" + server.base_url() + "x'>]><r><PARTY>&s;</PARTY></r>");
    expect_refused("<!DOCTYPE r [<!ENTITY % p SYSTEM '" + server.base_url() + "p'> %p;]><r><PARTY>&s;</PARTY></r>");
    // A refusal alone would not prove this, since a parser could fetch the address first and
    // reject the document afterwards.
    EXPECT_EQ(requests, 0);
}

TEST(EntityExpansion, an_entity_bomb_fails_fast) {
    std::string xml = "<!DOCTYPE r [<!ENTITY a0 'lollollollollollollollollollol'>";
    // Each entity is ten references to the one before, so every level multiplies the size by ten:
    // a0 is 30 bytes, a1 300, a2 3000, and a12 30 * 10^12. The document itself stays under 1 KB.
    for (int i = 1; i <= 12; ++i) {
        xml += "<!ENTITY a" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) {
            xml += "&a" + std::to_string(i - 1) + ";";
        }
        xml += "'>";
    }
    xml += "]><r><PARTY>&a12;</PARTY></r>";
    // Expanded in full this would be 3 * 10^13 bytes; the test's time-out
    // catches a parser that tries.
    EXPECT_THROW(NotificationFile::parse(xml), XmlDocumentError);
}

TEST(EntityExpansion, one_large_entity_repeated_many_times_fails_fast) {
    std::string xml = "<!DOCTYPE r [<!ENTITY big '" + std::string(100000, 'x') + "'>]><r><PARTY>";
    // There is no nesting here, so a limit on depth would not help. The document is about 600 KB,
    // 100000 bytes for the entity and five for each reference, and would grow more than ten
    // thousand times over.
    for (int i = 0; i < 100000; ++i) {
        xml += "&big;";
    }
    xml += "</PARTY></r>";
    EXPECT_THROW(NotificationFile::parse(xml), XmlDocumentError);  // 10 GB in full
}

}  // namespace
}  // namespace brenvik
