// What a customer receives: the default templates filled from a sample with
// nothing left in braces, older placeholder names filled, placeholders that
// cannot be filled left out with their blank, the voucher type in any case,
// and a message of nothing never sent.
#include "app/base/log.h"
#include "app/dispatch/road_observer.h"
#include "app/dispatch/templates.h"
#include "configuration/default_config.h"
#include "tests/dispatch/dispatch_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvik {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Checks the text of outgoing messages, first on its own and then through the whole dispatch of a
// file. Tables of templates go straight to prepare_template and unfillable_placeholders, which
// decide what stays, what is renamed and what is left out. The later tests run small XML files
// through the dispatch fixture and read the resulting text from the requests its gateway holds.
// For messages that must not go out, a road observer collects the reasons and the log is compared
// with them.
struct PrepareCase {
    const char* label;
    const char* template_text;
    const char* prepared;
};

// GoogleTest finds this by the argument's type, so it has to be in the same namespace as
// PrepareCase. Failures then show the label instead of the bytes of the struct.
void PrintTo(const PrepareCase& c, std::ostream* os) {
    *os << c.label;
}

class PreparedTemplate : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(PreparedTemplate, names_are_filled_or_left_out_with_their_blank) {
    EXPECT_EQ(prepare_template(GetParam().template_text), GetParam().prepared);
}

// The lambda at the end turns each label into part of the test's name, so labels must be unique
// and made of letters, digits and underscores. The last case needs more than one pass: leaving out
// {{x}} turns "a {{b{{x}}}} c" into "a {{b}} c", and the {{b}} formed that way goes too, with the
// blank before it, which gives "a c".
INSTANTIATE_TEST_SUITE_P(
    Cases, PreparedTemplate,
    ::testing::Values(
        PrepareCase{"known_names_stay", "Hi {{PARTY}}, {{ TRN_NO }} {{business_name}}",
                    "Hi {{PARTY}}, {{TRN_NO}} {{business_name}}"},
        PrepareCase{"older_names_stand_for_known_ones",
                    "{{quotation_number}}|{{invoice_number}}|{{quotation_date}}|{{quotation_amount}}|{{amount_due}}",
                    "{{TRN_NO}}|{{TRN_NO}}|{{TRN_DATE}}|{{AMOUNT}}|{{AMOUNT}}"},
        PrepareCase{"any_blanks_inside_the_braces", "{{  AMOUNT}} {{quotation_date   }}", "{{AMOUNT}} {{TRN_DATE}}"},
        PrepareCase{"unknown_goes_with_the_blank_before_it", "Due Date: {{due_date}}\nNext", "Due Date:\nNext"},
        PrepareCase{"unknown_at_a_line_start_goes_with_the_blank_after_it", "{{mine}} is due", "is due"},
        PrepareCase{"unknown_inside_a_sentence", "Hi {{nickname}}, welcome", "Hi, welcome"},
        PrepareCase{"a_line_of_only_unknowns_goes_whole", "Pay here:\n{{payment_link}}\n\nThanks",
                    "Pay here:\n\nThanks"},
        PrepareCase{"two_unknowns_on_one_line", "A\n  {{a}} {{b}}\r\nB", "A\nB"},
        PrepareCase{"the_last_line_takes_its_line_end_along", "Thanks\n{{signature}}", "Thanks"},
        PrepareCase{"names_are_matched_with_case", "{{party}} {{PARTY}}", "{{PARTY}}"},
        PrepareCase{"braces_that_are_no_placeholder_stay", "{{}} {{ }} {{a-b}} {x} }}", "{{}} {{ }} {{a-b}} {x} }}"},
        PrepareCase{"nothing_but_an_unknown", "{{x}}", ""},
        PrepareCase{"a_placeholder_made_by_leaving_one_out_goes_too", "a {{b{{x}}}} c", "a c"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(UnfillablePlaceholders, are_listed_once_each_in_their_order) {
    // quotation_link appears twice but is listed once, at its first place. due_date is found
    // without its inner blanks, PARTY is known, and amount_due is missing from the list because it
    // is an older name for AMOUNT.
    EXPECT_THAT(unfillable_placeholders("{{quotation_link}} {{PARTY}} {{ due_date }} {{quotation_link}} "
                                        "{{amount_due}} {{my_own}}"),
                ElementsAre("quotation_link", "due_date", "my_own"));
    EXPECT_THAT(unfillable_placeholders("Hi {{PARTY}}, {{quotation_number}}"), IsEmpty());
}

// Ties the default templates to the names that can be filled: a new or misspelled placeholder in
// one of these four makes the test fail until it is either known or listed here.
TEST(UnfillablePlaceholders, of_the_default_templates_are_the_links_and_the_due_date) {
    const Json defaults = default_config_tree();
    const auto of = [&](const char* type) {
        return unfillable_placeholders(defaults["templates"][type]["message"].get<std::string>());
    };
    EXPECT_THAT(of("invoice"), IsEmpty());
    EXPECT_THAT(of("purchase_order"), IsEmpty());
    EXPECT_THAT(of("quotation"), ElementsAre("quotation_link"));
    // The order is that of the template's text, where the due date comes before the payment link.
    EXPECT_THAT(of("payment_reminder"), ElementsAre("due_date", "payment_link"));
}

class MessageTextTest : public testing::DispatchTest {
protected:
    // Counts from 0 in the order the requests were sent. Tests check the number of requests first,
    // so that a message that was not sent shows up as a wrong count.
    std::string sent_text(std::size_t i) { return gateway.requests().at(i).json()["text"].get<std::string>(); }
    static std::string sample(const std::string& voucher, const std::string& extra = "") {
        return "<ENVELOPE><MOBILE>9876543210</MOBILE><VOUCHER>" + voucher +
               "</VOUCHER><PARTY>Ravi</PARTY><TRN_NO>Q-17</TRN_NO><TRN_DATE>1-Apr-2024</TRN_DATE>"
               "<AMOUNT>1,200.00</AMOUNT>" +
               extra + "</ENVELOPE>";
    }
};

TEST_F(MessageTextTest, the_default_templates_filled_from_a_sample_hold_no_braces) {
    // The order matters: request i is compared as types[i], and the full texts below rely on the
    // quotation being at 2 and the reminder at 3.
    const char* types[] = {"invoice", "purchase_order", "quotation", "payment_reminder"};
    for (const char* type : types) {
        run(std::string(type) + ".xml", sample(type));
    }
    ASSERT_EQ(gateway.requests().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_THAT(sent_text(i), Not(HasSubstr("{{"))) << types[i];
        EXPECT_THAT(sent_text(i), Not(HasSubstr("}}"))) << types[i];
        // The business name is not in the sample, so finding it shows that values from outside the
        // file are filled in as well.
        EXPECT_THAT(sent_text(i), HasSubstr("Acme Traders")) << types[i];
    }
    // The line for the link keeps its symbol but has no blank after it, because quotation_link was
    // left out together with the blank before it.
    EXPECT_EQ(sent_text(2),
              "Hi Ravi,\n\nHere is the quotation as requested:\n\n\U0001F389 Quotation #: Q-17\n"
              "\U0001F5D3\uFE0F Date: 1-Apr-2024\n\U0001F4B0 Total Estimate: 1,200.00\n\n"
              "View/download the quotation here:\n\U0001F517\n\n"
              "Let us know if you have any questions or would like to proceed.\n\nThanks,\nAcme Traders");
    // "Due Date:" and the link line end without a blank for the same reason. The older placeholder
    // names are filled from the sample too, so Q-17 stands as the invoice number.
    EXPECT_EQ(sent_text(3),
              "Hi Ravi,\n\nJust a friendly reminder that your payment is due:\n\n\U0001F9FE Invoice #: Q-17\n"
              "\U0001F4B0 Amount Due: 1,200.00\n\U0001F4C5 Due Date:\n\nYou can pay here:\n\U0001F517\n\n"
              "If you've already made the payment, please ignore this message.\n\nThanks for your business!\n"
              "Acme Traders");
}

TEST_F(MessageTextTest, the_voucher_type_is_matched_in_any_letter_case) {
    for (const char* voucher : {"Invoice", "INVOICE", "iNvOiCe"}) {
        run(std::string(voucher) + ".xml", sample(voucher));
    }
    ASSERT_EQ(gateway.requests().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // The three spellings must give the very same text as the invoice template; an unknown
        // type would find no template and, without a TEXT element, send nothing.
        EXPECT_EQ(sent_text(i), testing::invoice_text("Ravi", "Acme Traders"));
    }
    EXPECT_THAT(notices(), IsEmpty());
}

// Follows each file's failure.
class FailureRecorder : public RoadObserver {
public:
    // One is made for each file. It keeps a reference to the recorder, so it must not outlive it,
    // and it passes on failures alone; the other steps are ignored.
    struct Record : RoadRecord {
        explicit Record(FailureRecorder& o) : owner(o) {}
        void understood(const NotificationValues&, bool) noexcept override {}
        void skipped(const std::string&) noexcept override {}
        void failed(const std::string& reason) noexcept override { owner.failures.push_back(reason); }
        void sending(const std::string&, const char*) noexcept override {}
        void finished(const SendResult&) noexcept override {}
        FailureRecorder& owner;
    };
    std::unique_ptr<RoadRecord> begin(const std::string&, const RoadContext&, const std::string*) noexcept override {
        return std::make_unique<Record>(*this);
    }
    void watching_started(const std::vector<std::filesystem::path>&) noexcept override {}
    void watching_stopped() noexcept override {}
    // In the order the failures came in, so that back() belongs to the file run last.
    std::vector<std::string> failures;
};

struct EmptyCase {
    const char* label;
    const char* voucher;    // the VOUCHER element's text
    // A null pointer leaves the element out altogether, while a string of blanks puts one in that
    // holds nothing to send. Both must end the same way.
    const char* text;       // the TEXT element's, or none
    // Null and the empty string differ: null leaves the template alone, "" replaces it with one
    // that has no text.
    const char* template_;  // the snapshot's invoice template, or none to keep the default
};

// Covers five ways to end up without text. In the last, both placeholders cannot be filled, so
// each line goes whole and "{{payment_link}}\n{{due_date}}" becomes an empty string.
TEST_F(MessageTextTest, a_message_of_nothing_or_only_blanks_is_never_sent) {
    const EmptyCase cases[] = {
        {"unknown_type_without_text", "receipt", nullptr, nullptr},
        {"unknown_type_with_blank_text", "receipt", " \n\t ", nullptr},
        {"empty_template_without_text", "invoice", nullptr, ""},
        {"template_of_blanks", "invoice", nullptr, "  \n "},
        {"template_of_unfillable_placeholders_only", "invoice", nullptr, "{{payment_link}}\n{{due_date}}"},
    };
    auto recorder = std::make_shared<FailureRecorder>();
    set_road_observer(recorder);
    for (const auto& c : cases) {
        if (c.template_) {
            // Has to come before run(), so that the file is handled with the replaced template.
            use_template("invoice", c.template_);
        }
        std::string xml = std::string("<r><MOBILE>9876543210</MOBILE><VOUCHER>") + c.voucher + "</VOUCHER>";
        if (c.text) {
            xml += std::string("<TEXT>") + c.text + "</TEXT>";
        }
        const std::string path = run(std::string(c.label) + ".xml", xml + "</r>");
        // The same reason is expected in the log, after the file's path, and from the observer. It
        // names the voucher type as the file gives it.
        const std::string why = std::string("The message is empty: the voucher type '") + c.voucher +
                                "' has no template that gives text and the file has no TEXT.";
        EXPECT_TRUE(log->contains("Not sending " + path + ": " + why)) << c.label;
        // Stops the test here if nothing was recorded, as back() on an empty vector is undefined.
        ASSERT_FALSE(recorder->failures.empty()) << c.label;
        EXPECT_EQ(recorder->failures.back(), why) << c.label;
    }
    // Takes the recorder out again, so that files run by later tests are not reported to it.
    set_road_observer(nullptr);
    EXPECT_TRUE(gateway.requests().empty());
    // back() alone would not notice a file that failed twice; the total shows exactly one failure
    // per case.
    EXPECT_EQ(recorder->failures.size(), std::size(cases));
}

TEST_F(MessageTextTest, the_files_text_stands_in_for_a_template_that_fills_to_nothing) {
    // The only placeholder cannot be filled, so the template comes out empty and the file's own
    // TEXT has to be used instead of refusing to send.
    use_template("invoice", "{{payment_link}}");
    run("t.xml", "<r><MOBILE>9876543210</MOBILE><VOUCHER>invoice</VOUCHER><TEXT>Thanks</TEXT></r>");
    ASSERT_EQ(gateway.requests().size(), 1u);
    EXPECT_EQ(sent_text(0), "Thanks");
}

TEST_F(MessageTextTest, placeholders_that_cannot_be_filled_are_warned_about_once_per_template) {
    // nickname is there twice to show that it is warned about once, and invoice_number to show
    // that an older name which can be filled gives no warning.
    use_template("invoice", "Hi {{PARTY}} {{nickname}} {{nickname}} {{invoice_number}}");
    warn_unfillable_placeholders(*program_state::startup_snapshot());
    std::vector<std::string> warnings;
    for (const auto& line : log->lines()) {
        // True only for lines that begin with this text, which keeps other log lines out of the
        // comparison.
        if (line.rfind("Template '", 0) == 0) {
            warnings.push_back(line);
        }
    }
    const auto line = [](const char* type, const char* name) {
        return std::string("Template '") + type + "' has the placeholder {{" + name +
               "}}, which Brenvik cannot fill: it is left out of the message.";
    };
    // The match is exact and in order. The default quotation and payment reminder still add their
    // own placeholders, while the purchase order has none to warn about.
    EXPECT_THAT(warnings, ElementsAre(line("invoice", "nickname"), line("quotation", "quotation_link"),
                                      line("payment_reminder", "due_date"), line("payment_reminder", "payment_link")));
}

}  // namespace
}  // namespace brenvik
