// One notification file to WhatsApp messages, with real files and a gateway
// on loopback.
#include "app/dispatch/xml_file_handler.h"
#include "app/base/log.h"
#include "app/dispatch/notification_values.h"
#include "app/dispatch/road_observer.h"
#include "platform/regular_file.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "tests/support/environment.h"
#include "util/utf8_path.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>
#include <vector>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using testing::invoice_text;
using testing::text_body;
using testing::write_file;

const std::string kEmoji = "\U0001F195 XML File Detected: ";
const std::string kSent = "\u2705 Sent ";
// A failed send's line: the written line with the failure mark.
const std::string kFailed = "\u274C Sent ";
const std::string kDash = " \u2013 ";

class XmlFileHandlerTest : public testing::DispatchTest {
protected:
    std::string sent_text(const std::string& number, int status, const std::string& answer) {
        return (status >= 200 && status <= 299 ? kSent : kFailed) + "text to " + number + ": " +
               std::to_string(status) + kDash + answer;
    }
};

TEST_F(XmlFileHandlerTest, text_mode_sends_the_filled_template_to_each_recipient_in_order) {
    const auto path = run("n.xml",
                          "<ENVELOPE><MOBILE> 9876543210 , 09123456789, </MOBILE><VOUCHER>invoice</VOUCHER>"
                          "<PARTY>Ravi &amp; Sons</PARTY><TRN_NO>7</TRN_NO></ENVELOPE>");

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string text = invoice_text("Ravi & Sons", "Acme Traders");
    EXPECT_EQ(requests[0].path, "/sendText");
    EXPECT_EQ(requests[0].api_key, "key-1");
    EXPECT_EQ(requests[0].json(), text_body("919876543210@c.us", text));
    EXPECT_EQ(requests[1].json(), text_body("919123456789@c.us", text));

    EXPECT_EQ(handler_lines(), (std::vector<std::string>{
                                   kEmoji + path,
                                   "Sending text message to: 9876543210",
                                   sent_text("9876543210", 201, R"({"id":"msg-1"})"),
                                   "Sending text message to: 09123456789",
                                   sent_text("09123456789", 201, R"({"id":"msg-1"})"),
                               }));
}

TEST_F(XmlFileHandlerTest, document_mode_sends_the_resolved_export_document_with_the_message_as_caption) {
    fs::create_directories(files / "Data" / "Export");
    write_file(files / "Data" / "Export" / "INV-17.pdf", "%PDF-1");
    const std::string pdf_path = (files / "Data" / "Export" / "Sales" / "INV-17.pdf").string();
    const auto path = run("doc.XML", "<r><MOBILE>9876543210,9876543211</MOBILE><VOUCHER>invoice</VOUCHER><PATH>\n " +
                                         pdf_path + " \t</PATH><PARTY>Ravi</PARTY></r>");

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    Json expected;
    expected["chatId"] = "919876543210@c.us";
    expected["file"]["mimetype"] = "application/pdf";
    expected["file"]["filename"] = "INV-17.pdf";
    expected["file"]["url"] = "data:application/pdf;base64,JVBERi0x";
    expected["caption"] = invoice_text("Ravi", "Acme Traders");
    expected["session"] = "sess";
    EXPECT_EQ(requests[0].path, "/sendFile");
    EXPECT_EQ(requests[0].json(), expected);
    expected["chatId"] = "919876543211@c.us";
    EXPECT_EQ(requests[1].json(), expected);

    EXPECT_EQ(handler_lines(), (std::vector<std::string>{
                                   kEmoji + path,
                                   "Sending media message to: 9876543210",
                                   kSent + "media to 9876543210: 201" + kDash + R"({"id":"msg-1"})",
                                   "Sending media message to: 9876543211",
                                   kSent + "media to 9876543211: 201" + kDash + R"({"id":"msg-1"})",
                               }));
}

TEST_F(XmlFileHandlerTest, every_recipient_of_a_file_gets_the_same_document_bytes) {
    // Several reading blocks, so each send reads the file anew from its start.
    std::string content(2'500'000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7919 % 251);
    write_file(files / "INV.pdf", content);
    run("three.xml",
        "<r><MOBILE>9876543210,9876543211,9876543212</MOBILE><PATH>" + (files / "INV.pdf").string() + "</PATH></r>");
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 3u);
    const std::string url =
        "data:application/pdf;base64," + QByteArray(content.data(), qsizetype(content.size())).toBase64().toStdString();
    for (const auto& request : requests) {
        EXPECT_TRUE(request.json()["file"]["url"] == url);
    }
}

TEST_F(XmlFileHandlerTest, a_document_changed_between_recipients_fails_the_later_sends_and_the_next_file_works) {
    const fs::path pdf = files / "INV.pdf";
    write_file(pdf, "%PDF-1.4 first version");
    gateway.hold();
    std::thread dispatch(
        [&] { run("change.xml", "<r><MOBILE>9876543210,9876543211</MOBILE><PATH>" + pdf.string() + "</PATH></r>"); });
    ASSERT_TRUE(gateway.wait_for_requests(1));
    write_file(pdf, "%PDF-1.4 second version, longer");
    gateway.release();
    dispatch.join();

    ASSERT_EQ(gateway.requests().size(), 1u);
    const auto lines = handler_lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[2], kSent + "media to 9876543210: 201" + kDash + R"({"id":"msg-1"})");
    EXPECT_EQ(lines[4],
              kFailed + "media to 9876543211: 500" + kDash +
                  "Error sending media: Request body: the document was changed after it was opened: " + pdf.string());
    EXPECT_EQ(lines[5], "Document changed during sending: " + pdf.string() + " (1 of 2 recipients did not get it)");

    run("next.xml", "<r><MOBILE>9876543210</MOBILE><PATH>" + pdf.string() + "</PATH></r>");
    ASSERT_EQ(gateway.requests().size(), 2u);
    EXPECT_EQ(gateway.requests()[1].json()["file"]["url"],
              "data:application/pdf;base64," + QByteArray("%PDF-1.4 second version, longer").toBase64().toStdString());
}

TEST_F(XmlFileHandlerTest, the_document_request_names_the_type_guessed_from_the_file_name) {
    struct Case {
        std::string file_name;
        std::string mime_type;
    };
    const Case cases[] = {
        {"photo.png", "image/png"}, {"ledger.zzq", "application/octet-stream"},  // no known type
    };
    for (const auto& c : cases) {
        write_file(files / c.file_name, "AB");
        run(c.file_name + ".xml",
            "<r><MOBILE>9876543210</MOBILE><PATH>" + (files / c.file_name).string() + "</PATH></r>");
    }
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Json file = requests[k].json()["file"];
        EXPECT_EQ(file["mimetype"], cases[k].mime_type) << cases[k].file_name;
        EXPECT_EQ(file["filename"], cases[k].file_name);
        EXPECT_EQ(file["url"], "data:" + cases[k].mime_type + ";base64,QUI=");
    }
}

TEST_F(XmlFileHandlerTest, entries_that_are_folders_or_not_xml_files_are_ignored_silently) {
    fs::create_directory(files / "folder.xml");
    XMLFileHandler handler(std::chrono::milliseconds(0));
    handler.on_created({(files / "folder.xml").string(), true});
    write_file(files / "n.xml.txt", "<r><MOBILE>9876543210</MOBILE></r>");
    handler.on_created({(files / "n.xml.txt").string(), false});
    write_file(files / "xml", "<r><MOBILE>9876543210</MOBILE></r>");
    handler.on_created({(files / "xml").string(), false});

    EXPECT_TRUE(log->lines().empty());
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(XmlFileHandlerTest, files_without_a_usable_first_mobile_are_skipped) {
    const char* cases[] = {
        "<r><PARTY>p</PARTY></r>",
        "<r><MOBILE></MOBILE><MOBILE>9876543210</MOBILE></r>",
        "<r><a><MOBILE/></a><MOBILE>9876543210</MOBILE></r>",
        "<r xmlns:t='urn:tally'><t:MOBILE>9876543210</t:MOBILE></r>",
        "<r xmlns='urn:tally'><MOBILE>9876543210</MOBILE></r>",
        "<MOBILE>9876543210</MOBILE>",
    };
    int i = 0;
    for (const char* xml : cases) {
        log->lines();
        const std::string name = "skip" + std::to_string(i++) + ".xml";
        const auto path = run(name, xml);
        EXPECT_TRUE(log->contains("Skipping XML file " + path + ": Missing MOBILE.")) << xml;
    }
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_TRUE(notices().empty()) << "no template is looked up for a skipped file";
}

TEST_F(XmlFileHandlerTest, a_mobile_of_separators_only_sends_nothing_but_still_reads_the_document) {
    write_file(files / "doc.pdf", "%PDF");
    run("commas.xml", "<r><MOBILE> , ,</MOBILE><PATH>" + (files / "doc.pdf").string() + "</PATH></r>");
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_EQ(handler_lines().size(), 1u) << "only the detection line";

    // A document that exists but cannot be read shows that it was read anyway.
    fs::create_directory(files / "folder.pdf");
    const auto path =
        run("commas2.xml", "<r><MOBILE>,</MOBILE><PATH>" + (files / "folder.pdf").string() + "</PATH></r>");
    EXPECT_TRUE(log->contains_prefix("Something went wrong with sending message for " + path + ": "));
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(XmlFileHandlerTest, a_missing_document_turns_every_recipient_into_a_text_message) {
    const std::string missing = (files / "nowhere" / "INV.pdf").string();
    run("n.xml", "<r><MOBILE>9876543210,9876543211</MOBILE><TEXT>Your bill</TEXT><PATH>" + missing + "</PATH></r>");

    EXPECT_TRUE(log->contains("File to send does not exist at " + missing + ". Will send as text-only message."));
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/sendText");
    EXPECT_EQ(requests[1].json(), text_body("919876543211@c.us", "Your bill"));
}

// PATH values and where the handler looks for their document, spelt the way
// this platform spells paths. `root` is a folder of the test's own.
struct ExportCase {
    std::string path;
    std::string looked_for;
};

std::vector<ExportCase> export_cases(const std::string& root) {
    if (NATIVE_PATH_SYNTAX == PathSyntax::posix) {
        return {
            {root + "/Data/Export/Sales/INV-17.pdf", root + "/Data/Export/INV-17.pdf"},
            {root + "/Data/EXPORT/INV-17.pdf", root + "/Data/EXPORT/INV-17.pdf"},
            {root + "/Docs/INV-17.pdf", root + "/Docs/INV-17.pdf"},
            {root + "/a/export/b/export/c/INV.pdf", root + "/a/export/INV.pdf"},
            {root + "/a/exports/b/INV.pdf", root + "/a/exports/b/INV.pdf"},
            {root + "/a/eXpOrT", root + "/a/eXpOrT/eXpOrT"},
            {root + "/a//export///x/INV.pdf", root + "/a/export/INV.pdf"},
            {"D:\\Data\\Export\\Sales\\INV-17.pdf", "D:\\Data\\Export\\Sales\\INV-17.pdf"},  // one name on Linux
            {"relative/export/sub/INV.pdf", "relative/export/INV.pdf"},
        };
    }
    std::string slashed = root;  // the same folder with forward slashes
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    return {
        {root + "\\Data\\Export\\Sales\\INV-17.pdf", root + "\\Data\\Export\\INV-17.pdf"},
        {root + "\\Data\\EXPORT\\INV-17.pdf", root + "\\Data\\EXPORT\\INV-17.pdf"},
        {slashed + "/data/eXpOrT/Sales/INV-17.pdf", root + "\\data\\eXpOrT\\INV-17.pdf"},
        {slashed + "/Data\\Export/Sales\\INV-17.pdf", root + "\\Data\\Export\\INV-17.pdf"},
        {root + "\\Docs\\INV-17.pdf", root + "\\Docs\\INV-17.pdf"},
        {root + "\\a\\export\\b\\export\\c\\INV.pdf", root + "\\a\\export\\INV.pdf"},
        {root + "\\a\\exports\\b\\INV.pdf", root + "\\a\\exports\\b\\INV.pdf"},
        {root + "\\a\\Export", root + "\\a\\Export\\Export"},
        {root + "\\a\\Export\\Sales\\INV.pdf\\", root + "\\a\\Export\\INV.pdf"},
        {root + "\\Donn\u00e9es\\\u0928\u093f\u0930\u094d\u092f\u093e\u0924\\Export\\x\\INV.pdf",
         root + "\\Donn\u00e9es\\\u0928\u093f\u0930\u094d\u092f\u093e\u0924\\Export\\INV.pdf"},
        {"C:\\Tally\\Export\\Sales\\inv.pdf", "C:\\Tally\\Export\\inv.pdf"},
        {"c:/tally/EXPORT/inv.pdf", "c:\\tally\\EXPORT\\inv.pdf"},
        {"\\\\server\\share\\Export\\Sales\\inv.pdf", "\\\\server\\share\\Export\\inv.pdf"},
        {"//server/share/export/x/inv.pdf", "\\\\server\\share\\export\\inv.pdf"},
        {"C:inv.pdf", "C:inv.pdf"},
        {"relative\\export\\sub\\INV.pdf", "relative\\export\\INV.pdf"},
    };
}

TEST_F(XmlFileHandlerTest, the_export_component_decides_where_the_document_is_looked_for) {
    int i = 0;
    for (const auto& c : export_cases(path_to_utf8(files.path()))) {
        run("e" + std::to_string(i++) + ".xml",
            "<r><MOBILE>9876543210</MOBILE><TEXT>t</TEXT><PATH>" + c.path + "</PATH></r>");
        EXPECT_TRUE(
            log->contains("File to send does not exist at " + c.looked_for + ". Will send as text-only message."))
            << c.path << "\n"
            << ::testing::PrintToString(log->lines());
    }
    EXPECT_EQ(gateway.requests().size(), static_cast<std::size_t>(i));
}

TEST_F(XmlFileHandlerTest, a_path_spelt_another_way_still_finds_the_exported_document) {
    // Windows' names ignore case and take either separator; Linux's are exact.
    fs::create_directories(files / "Data" / "Export");
    write_file(files / "Data" / "Export" / "INV-17.pdf", "%PDF-1");
    std::string path = path_to_utf8(files.path()) + "/Data/Export/Sales/INV-17.pdf";
    if (NATIVE_PATH_SYNTAX == PathSyntax::windows) {
        std::replace(path.begin(), path.end(), '\\', '/');
        path.replace(path.find("/Data/Export/"), 13, "/DATA\\export/");
    }
    run("doc.xml", "<r><MOBILE>9876543210</MOBILE><PATH>" + path + "</PATH></r>");
    ASSERT_EQ(gateway.requests().size(), 1u) << ::testing::PrintToString(log->lines());
    EXPECT_EQ(gateway.requests()[0].path, "/sendFile");
    EXPECT_EQ(gateway.requests()[0].json()["file"]["filename"], "INV-17.pdf");
}

TEST_F(XmlFileHandlerTest, an_empty_or_blank_path_means_text_mode_without_a_warning) {
    run("a.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>t</TEXT><PATH/></r>");
    run("b.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>t</TEXT><PATH> \n\t </PATH></r>");
    EXPECT_FALSE(log->contains_prefix("File to send does not exist"));
    EXPECT_EQ(gateway.requests().size(), 2u);
}

TEST_F(XmlFileHandlerTest, message_text_follows_the_template_and_text_rules) {
    use_template("quotation", "{{TRN_NO}}");
    use_template("purchase_order", "");
    use_template("payment_reminder",
                 "{{ PARTY }}|{{TRN_NO}}|{{TRN_DATE}}|{{ AMOUNT }}|{{business_name}}|{{amount_due}}");
    struct Case {
        std::string elements;
        std::string expected_text;
    };
    const Case cases[] = {
        {"<VOUCHER>payment_reminder</VOUCHER><TRN_NO>T1</TRN_NO><TRN_DATE> 1-Apr </TRN_DATE><AMOUNT>10</AMOUNT>"
         "<TEXT>ignored</TEXT>",
         "Sir/Madam|T1| 1-Apr |10|Acme Traders|10"},
        {"<VOUCHER>payment_reminder</VOUCHER><PARTY>P {{AMOUNT}}</PARTY><AMOUNT>5</AMOUNT>", "P 5|||5|Acme Traders|5"},
        {"<VOUCHER>quotation</VOUCHER><TEXT> raw text </TEXT>", " raw text "},  // fills to empty
        {"<VOUCHER>purchase_order</VOUCHER><TEXT>t</TEXT>", "t"},               // empty template
        {"<VOUCHER>Invoice</VOUCHER><TEXT>t</TEXT>", testing::invoice_text("Sir/Madam", "Acme Traders")},
        {"<TEXT>no voucher</TEXT>", "no voucher"},
    };
    int i = 0;
    for (const auto& c : cases) {
        run("m" + std::to_string(i++) + ".xml", "<r><MOBILE>9876543210</MOBILE>" + c.elements + "</r>");
    }
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(requests[k].json()["text"], cases[k].expected_text) << cases[k].elements;
    }
    EXPECT_EQ(notices(), (std::vector<std::string>{"No template found for voucher type: ''"}));
}

TEST_F(XmlFileHandlerTest, business_name_comes_from_the_configuration_of_each_file) {
    run("a.xml", "<r><MOBILE>9876543210</MOBILE><VOUCHER>invoice</VOUCHER></r>");
    Config().set({"company_details", "name"}, "");
    run("b.xml", "<r><MOBILE>9876543210</MOBILE><VOUCHER>invoice</VOUCHER></r>");
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json()["text"], invoice_text("Sir/Madam", "Acme Traders"));
    EXPECT_EQ(requests[1].json()["text"], invoice_text("Sir/Madam", "")) << "an empty name stays empty";
}

TEST_F(XmlFileHandlerTest, a_broken_template_is_reported_and_the_raw_text_sent) {
    use_template("invoice", 42);
    run("n.xml", "<r><MOBILE>9876543210</MOBILE><VOUCHER>invoice</VOUCHER><TEXT>raw</TEXT></r>");
    bool warned = false;
    for (const auto& line : log->lines()) {
        warned |= line.rfind("Could not render custom template for voucher 'invoice': ", 0) == 0 &&
                  line.ends_with(". Using raw text.");
    }
    EXPECT_TRUE(warned);
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(gateway.requests()[0].json()["text"], "raw");
}

TEST_F(XmlFileHandlerTest, an_unusable_number_gets_its_failure_line_and_the_next_is_still_served) {
    gateway.status = 200;
    gateway.answer = "ok";
    run("n.xml", "<r><MOBILE>12345,9876543210,9876543210</MOBILE><TEXT>hi</TEXT></r>");
    EXPECT_TRUE(log->contains(sent_text("12345", 400, "Invalid phone number format.")));
    EXPECT_EQ(gateway.requests().size(), 2u) << "duplicates get their own message";
    EXPECT_TRUE(log->contains(sent_text("9876543210", 200, "ok")));
}

TEST_F(XmlFileHandlerTest, an_error_status_is_logged_and_the_loop_goes_on) {
    gateway.status = 500;
    run("n.xml", "<r><MOBILE>9876543210,9876543211</MOBILE><TEXT>hi</TEXT></r>");
    EXPECT_EQ(gateway.requests().size(), 2u);
    int failures = 0;
    for (const auto& line : log->lines()) {
        failures += line.rfind(kFailed + "text to ", 0) == 0 &&
                    line.find(": 500" + kDash + "Error sending text: ") != std::string::npos;
    }
    EXPECT_EQ(failures, 2);
}

TEST_F(XmlFileHandlerTest, windows_1252_and_utf16_files_are_decoded) {
    run("w.xml",
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r><MOBILE>9876543210</MOBILE>"
        "<TEXT>Jos\xE9 \x80 100</TEXT></r>");
    std::u16string utf16 =
        u"\uFEFF<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><MOBILE>9876543210</MOBILE>"
        u"<TEXT>Jos\u00e9 \u20ac 100</TEXT></r>";
    std::string bytes;
    for (char16_t ch : utf16) {
        bytes += static_cast<char>(ch & 0xFF);
        bytes += static_cast<char>(ch >> 8);
    }
    run("u.xml", bytes);
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json()["text"], "Jos\xC3\xA9 \xE2\x82\xAC 100");
    EXPECT_EQ(requests[1].json()["text"], "Jos\xC3\xA9 \xE2\x82\xAC 100");
}

// The failure table: which guard catches what, and what it writes.
class XmlFileHandlerFailures : public XmlFileHandlerTest {
protected:
    void SetUp() override {
        XmlFileHandlerTest::SetUp();
        log_path = files / "app.log";
        ASSERT_TRUE(log::open_log_file(log_path));
    }
    void TearDown() override {
        log::close_log_file();
        XmlFileHandlerTest::TearDown();
    }
    std::string log_file() { return testing::read_file(log_path); }
    fs::path log_path;
};

TEST_F(XmlFileHandlerFailures, a_file_that_is_not_well_formed_is_abandoned_with_details) {
    const auto path = run("bad.xml", "<r><MOBILE>9876543210</MOBILE>");
    const std::string prefix = "Something went wrong with sending message for " + path + ": ";
    EXPECT_TRUE(log->contains_prefix(prefix));
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_NE(log_file().find("[ERROR] " + prefix), std::string::npos);
    EXPECT_NE(log_file().find("Traceback:"), std::string::npos) << log_file();
}

TEST_F(XmlFileHandlerFailures, values_that_multiply_the_message_past_the_bound_abandon_the_file) {
    const auto repeated = [](const std::string& piece, std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) {
            text += piece;
        }
        return text;
    };
    // About 35 KB of values that would fill the invoice template to 10 GB.
    const auto path =
        run("multiply.xml", "<r><MOBILE>9876543210</MOBILE><VOUCHER>invoice</VOUCHER><PARTY>" +
                                repeated("{{TRN_NO}}", 1000) + "</PARTY><TRN_NO>" + repeated("{{TRN_DATE}}", 1000) +
                                "</TRN_NO><TRN_DATE>" + repeated("{{AMOUNT}}", 1000) +
                                "</TRN_DATE><AMOUNT>1,200.00</AMOUNT></r>");
    EXPECT_TRUE(log->contains_prefix("Something went wrong with sending message for " + path +
                                     ": the filled template would be longer than"));
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(XmlFileHandlerFailures, an_attachment_path_that_cannot_be_examined_sends_the_text_with_a_warning) {
    fs::create_symlink(files / "loop_b", files / "loop_a");
    fs::create_symlink(files / "loop_a", files / "loop_b");
    const std::string document = (files / "loop_a" / "x.pdf").string();
    run("loop.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>the text</TEXT><PATH>" + document + "</PATH></r>");
    EXPECT_TRUE(log->contains("The attachment " + document +
                              " cannot be examined: Too many levels of symbolic links. Will send as text-only message."))
        << ::testing::PrintToString(log->lines());
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(gateway.requests()[0].json(), text_body("919876543210@c.us", "the text"));
}

TEST_F(XmlFileHandlerFailures, an_attachment_that_cannot_be_read_abandons_the_file) {
    fs::create_directories(files / "export" / "INV.pdf");
    const auto path = run(
        "dir.xml", "<r><MOBILE>9876543210</MOBILE><PATH>" + (files / "export" / "INV.pdf").string() + "</PATH></r>");
    EXPECT_TRUE(log->contains_prefix("Something went wrong with sending message for " + path + ": "));
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(XmlFileHandlerFailures, a_file_that_disappeared_before_reading_is_abandoned) {
    const std::string path = (files / "gone.xml").string();
    XMLFileHandler(std::chrono::milliseconds(0)).on_created({path, false});
    EXPECT_TRUE(log->contains(kEmoji + path));
    EXPECT_TRUE(log->contains_prefix("Something went wrong with sending message for " + path + ": "));
}

TEST_F(XmlFileHandlerFailures, an_unreadable_configuration_abandons_the_file) {
    const std::string path = (files / "n.xml").string();
    write_file(path, "<r><MOBILE>9876543210</MOBILE></r>");
    write_file(files / "not_a_folder", "");
    testing::set_env("ALLUSERSPROFILE", path_to_utf8(files / "not_a_folder"));  // ScopedDataFolder restores it
    XMLFileHandler(std::chrono::milliseconds(0)).on_created({path, false});
    EXPECT_TRUE(log->contains_prefix("Something went wrong with sending message for " + path + ": "))
        << ::testing::PrintToString(log->lines());
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(XmlFileHandlerFailures, an_outside_entity_never_reaches_a_message_or_the_log) {
    write_file(files / "secret.txt", "TOP-SECRET-CONTENT");
    const auto path = run("xxe.xml", "<!DOCTYPE r [<!ENTITY s SYSTEM 'file://" + (files / "secret.txt").string() +
                                         "'>]><r><MOBILE>9876543210</MOBILE><TEXT>&s;</TEXT></r>");
    EXPECT_TRUE(log->contains_prefix("Something went wrong with sending message for " + path + ": "));
    EXPECT_TRUE(gateway.requests().empty());
    EXPECT_EQ(log_file().find("TOP-SECRET"), std::string::npos);
}

TEST_F(XmlFileHandlerFailures, an_entity_bomb_fails_as_a_broken_file_and_the_next_file_is_served) {
    std::string bomb = "<!DOCTYPE r [<!ENTITY a0 'lollollollollollollollollollol'>";
    for (int i = 1; i <= 12; ++i) {
        bomb += "<!ENTITY a" + std::to_string(i) + " '";
        for (int k = 0; k < 10; ++k) {
            bomb += "&a" + std::to_string(i - 1) + ";";
        }
        bomb += "'>";
    }
    bomb += "]><r><MOBILE>9876543210</MOBILE><TEXT>&a12;</TEXT></r>";
    const auto path = run("bomb.xml", bomb);
    EXPECT_TRUE(log->contains_prefix("Something went wrong with sending message for " + path + ": "));
    run("next.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>next</TEXT></r>");
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(gateway.requests()[0].json()["text"], "next");
}

// Names for Brenvik's own files as a notification file may spell them: the
// plain paths, a way up and down again, and what the platform adds (symbolic
// links on Linux; other letter case, forward slashes and a trailing dot, which
// Windows ignores, on Windows).
std::vector<std::string> own_file_names(const fs::path& own, const fs::path& files) {
    std::vector<std::string> named = {
        path_to_utf8(own / "config.json"),
        path_to_utf8(own / "session_keys.json"),
        path_to_utf8(own / "logs" / "app.log"),
        path_to_utf8(own / "logs" / ".." / "config.json"),
    };
    if (NATIVE_PATH_SYNTAX == PathSyntax::posix) {
        fs::create_directories(files / "export");
        fs::create_symlink(own / "config.json", files / "export" / "INV.pdf");  // a link to it from outside
        fs::create_symlink(own, files / "own");                                 // the folder under another name
        named.push_back(path_to_utf8(files / "export" / "INV.pdf"));
        named.push_back(path_to_utf8(files / "own" / "config.json"));
        return named;
    }
    std::string upper = path_to_utf8(own / "config.json");
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string slashed = path_to_utf8(own / "logs" / "app.log");
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    named.push_back(upper);
    named.push_back(slashed);
    named.push_back(path_to_utf8(own / "session_keys.json") + ".");
    return named;
}

TEST_F(XmlFileHandlerTest, documents_inside_the_data_folder_are_refused_and_the_message_goes_as_text) {
    const fs::path own = data.config_dir();
    write_file(own / "session_keys.json", R"({"shop01": "key_SECRET"})");
    fs::create_directories(own / "logs");
    write_file(own / "logs" / "app.log", "log");
    const std::vector<std::string> named = own_file_names(own, files.path());
    for (const auto& document : named) {
        run("own.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>the text</TEXT><PATH>" + document + "</PATH></r>");
        EXPECT_TRUE(log->contains("The attachment " + document +
                                  " is inside Brenvik's data folder and is not sent. Will send as text-only message."))
            << document;
    }
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), named.size());
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, "/sendText");
        EXPECT_EQ(request.json(), text_body("919876543210@c.us", "the text"));
    }
    EXPECT_EQ(testing::read_file(own / "config.json").find("key_SECRET"), std::string::npos);
}

// Hard links to Brenvik's files from an export folder: each is the file
// itself under a harmless name, outside the data folder.
TEST_F(XmlFileHandlerTest, hard_links_to_brenvik_files_are_refused_and_the_message_goes_as_text) {
    const fs::path own = data.config_dir();
    write_file(own / "session_keys.json", R"({"shop01": "key_SECRET"})");
    fs::create_directories(own / "logs");
    write_file(own / "logs" / "app_2026-01-01.log", "log key_SECRET");
    write_file(own / "history.sqlite3", "journal key_SECRET");
    write_file(own / "history.sqlite3-wal", "wal key_SECRET");
    fs::create_directories(files / "export");
    std::vector<std::string> named;
    for (const char* name :
         {"config.json", "session_keys.json", "logs/app_2026-01-01.log", "history.sqlite3", "history.sqlite3-wal"}) {
        const fs::path link = files / "export" / ("hard" + std::to_string(named.size()) + ".pdf");
        std::error_code ec;
        fs::create_hard_link(own / name, link, ec);
        if (ec) {
            GTEST_SKIP() << "no hard links here: " << ec.message();
        }
        named.push_back(path_to_utf8(link));
    }
    for (const auto& document : named) {
        run("hard.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>the text</TEXT><PATH>" + document + "</PATH></r>");
        EXPECT_TRUE(log->contains("The attachment " + document +
                                  " is one of Brenvik's own files and is not sent. Will send as text-only message."))
            << document << ::testing::PrintToString(log->lines());
    }
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), named.size());
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, "/sendText");
        EXPECT_EQ(request.body.find("whatsapp"), std::string::npos);
    }
}

// Every write of config.json makes it a new file; a hard link taken before
// keeps the old version, with the same secrets, under a name of its own.
TEST_F(XmlFileHandlerTest, a_hard_link_to_a_version_of_config_json_replaced_since_is_still_refused) {
    fs::create_directories(files / "export");
    const fs::path link = files / "export" / "old.pdf";
    std::error_code ec;
    fs::create_hard_link(data.config_path(), link, ec);
    if (ec) {
        GTEST_SKIP() << "no hard links here: " << ec.message();
    }
    for (int i = 0; i < 3; ++i) {
        Config().save_config();  // saves
    }
    ASSERT_NE(platform::identity_at(link)->inode, platform::identity_at(data.config_path())->inode);
    const std::string document = path_to_utf8(link);
    run("old.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>the text</TEXT><PATH>" + document + "</PATH></r>");
    EXPECT_TRUE(log->contains("The attachment " + document +
                              " is one of Brenvik's own files and is not sent. Will send as text-only message."))
        << ::testing::PrintToString(log->lines());
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(gateway.requests()[0].path, "/sendText");
}

// Follows the road's record of one file: each send's result and the file's
// own outcomes.
class RecordingObserver : public RoadObserver {
public:
    struct Record : RoadRecord {
        explicit Record(RecordingObserver& o) : owner(o) {}
        void understood(const NotificationValues&, bool) noexcept override {}
        void skipped(const std::string&) noexcept override {}
        void failed(const std::string& reason) noexcept override { owner.file_failures.push_back(reason); }
        void sending(const std::string&, const char*) noexcept override {}
        void finished(const SendResult& result) noexcept override { owner.results.push_back(result); }
        RecordingObserver& owner;
    };
    std::unique_ptr<RoadRecord> begin(const std::string&, const RoadContext&, const std::string*) noexcept override {
        return std::make_unique<Record>(*this);
    }
    void watching_started(const std::vector<fs::path>&) noexcept override {}
    void watching_stopped() noexcept override {}
    std::vector<SendResult> results;
    std::vector<std::string> file_failures;
};

TEST_F(XmlFileHandlerTest, a_same_size_rewrite_with_its_time_put_back_is_never_sent_to_the_later_recipients) {
    // Several reading blocks: the later sends stop before their last block.
    std::string first(2'500'000, '\0');
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>(i * 7919 % 251);
    std::string second = first;
    second[1'200'000] ^= 0x55;
    const fs::path pdf = files / "INV.pdf";
    write_file(pdf, first);
    // A time in whole seconds, which every file system stores exactly, so
    // that putting it back leaves the identity as it was.
    const auto written = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(pdf));
    fs::last_write_time(pdf, written);
    auto observer = std::make_shared<RecordingObserver>();
    set_road_observer(observer);

    gateway.hold();
    std::thread dispatch([&] {
        run("rewrite.xml",
            "<r><MOBILE>9876543210,9876543211,9876543212</MOBILE><PATH>" + pdf.string() + "</PATH></r>");
    });
    ASSERT_TRUE(gateway.wait_for_requests(1));
    write_file(pdf, second);
    fs::last_write_time(pdf, written);
    gateway.release();
    dispatch.join();
    set_road_observer(nullptr);

    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u) << "no later request reached the gateway whole";
    EXPECT_TRUE(requests[0].json()["file"]["url"] ==
                "data:application/pdf;base64," +
                    QByteArray(first.data(), qsizetype(first.size())).toBase64().toStdString());
    const std::string refused = "Error sending media: Request body: document changed during sending: " + pdf.string();
    EXPECT_TRUE(log->contains(kFailed + "media to 9876543211: 500" + kDash + refused))
        << ::testing::PrintToString(log->lines());
    EXPECT_TRUE(log->contains(kFailed + "media to 9876543212: 500" + kDash + refused));
    const std::string mark = "Document changed during sending: " + pdf.string() + " (2 of 3 recipients did not get it)";
    EXPECT_TRUE(log->contains(mark));
    ASSERT_EQ(observer->results.size(), 3u);
    EXPECT_EQ(observer->results[0].status, 201);
    EXPECT_EQ(observer->results[1].text, refused);
    EXPECT_EQ(observer->results[2].text, refused);
    EXPECT_EQ(observer->file_failures, std::vector<std::string>{mark});
}

TEST_F(XmlFileHandlerTest, a_document_beside_the_data_folder_is_still_sent) {
    // Same parent, a name that begins like the data folder's.
    const fs::path beside = data.data_folder() / "BrenvikExport" / "INV.pdf";
    fs::create_directories(beside.parent_path());
    write_file(beside, "%PDF-1");
    run("beside.xml", "<r><MOBILE>9876543210</MOBILE><PATH>" + beside.string() + "</PATH></r>");
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(gateway.requests()[0].path, "/sendFile");
}

TEST(XmlFileHandlerPause, the_settle_pause_comes_before_the_file_is_read) {
    testing::ScopedDataFolder data;
    testing::TempDir files;
    testing::LogCapture log;
    const std::string path = (files / "late.xml").string();
    // The file is written only once the handler has announced it, during the
    // pause; read before the pause it would not even exist.
    std::thread writer([&] {
        if (log.wait_for_prefix(kEmoji)) {
            write_file(path, "<r><PARTY>p</PARTY></r>");
        }
    });
    XMLFileHandler(std::chrono::milliseconds(400)).on_created({path, false});
    writer.join();
    EXPECT_TRUE(log.contains("Skipping XML file " + path + ": Missing MOBILE."))
        << ::testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace brenvik
