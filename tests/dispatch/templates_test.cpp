// Template selection from the start-up snapshot and placeholder filling.
#include "app/dispatch/templates.h"
#include "app/base/program_state.h"
#include "configuration/config.h"
#include "tests/support/temp_dir.h"
#include "util/stdout_notice.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace brenvik {
namespace {

class TemplateSelection : public ::testing::Test {
protected:
    void SetUp() override {
        previous_sink_ = set_notice_sink([this](const std::string& line) {
            if (line.rfind("No template found", 0) == 0) {  // not the configuration store's notices
                notices.push_back(line);
            }
        });
    }
    void TearDown() override {
        set_notice_sink(previous_sink_);
        program_state::set_startup_snapshot(nullptr);
    }
    void snapshot_with(const std::string& type, Json message) {
        Config().set({"templates", type, "message"}, std::move(message));
        program_state::set_startup_snapshot(std::make_unique<Config>());
        notices.clear();
    }

    testing::ScopedDataFolder data;
    std::vector<std::string> notices;
    NoticeSink previous_sink_;
};

TEST_F(TemplateSelection, each_voucher_type_gets_its_message_from_the_snapshot) {
    Config config;
    config.set({"templates", "invoice", "message"}, "inv {{PARTY}}");
    config.set({"templates", "quotation", "message"}, "quo");
    config.set({"templates", "purchase_order", "message"}, "po");
    config.set({"templates", "payment_reminder", "message"}, "pay");
    program_state::set_startup_snapshot(std::make_unique<Config>());
    // Changes after the snapshot was taken wait for the next start.
    Config().set({"templates", "invoice", "message"}, "changed later");

    EXPECT_EQ(template_render("invoice"), "inv {{PARTY}}");
    EXPECT_EQ(template_render("quotation"), "quo");
    EXPECT_EQ(template_render("purchase_order"), "po");
    EXPECT_EQ(template_render("payment_reminder"), "pay");
    EXPECT_TRUE(notices.empty());
}

TEST_F(TemplateSelection, the_built_in_invoice_template_is_used_by_default) {
    program_state::set_startup_snapshot(std::make_unique<Config>());
    const auto invoice = template_render("invoice");
    ASSERT_TRUE(invoice);
    EXPECT_EQ(invoice->rfind("Hi {{PARTY}},\n\nThank you for your purchase!", 0), 0u) << *invoice;
}

TEST_F(TemplateSelection, unknown_types_give_no_template_and_a_notice) {
    program_state::set_startup_snapshot(std::make_unique<Config>());
    struct Case {
        std::optional<std::string_view> type;
        const char* notice;
    };
    const Case cases[] = {
        {" invoice", "No template found for voucher type: ' invoice'"},
        {"invoices", "No template found for voucher type: 'invoices'"},
        {"receipt", "No template found for voucher type: 'receipt'"},
        {"", "No template found for voucher type: ''"},
        {std::nullopt, "No template found for voucher type: ''"},
    };
    for (const auto& c : cases) {
        notices.clear();
        EXPECT_EQ(template_render(c.type), std::nullopt);
        EXPECT_EQ(notices, std::vector<std::string>{c.notice});
    }
}

TEST_F(TemplateSelection, no_snapshot_means_no_template) {
    program_state::set_startup_snapshot(nullptr);
    EXPECT_EQ(template_render("invoice"), std::nullopt);
    EXPECT_TRUE(notices.empty());
}

TEST_F(TemplateSelection, a_template_that_is_not_text_is_a_failure) {
    snapshot_with("invoice", 42);
    EXPECT_ANY_THROW(template_render("invoice"));
}

struct FillCase {
    const char* label;
    std::optional<std::string> template_str;
    std::string expected;
};
void PrintTo(const FillCase& c, std::ostream* os) {
    *os << c.label;
}

class PlaceholderFilling : public ::testing::TestWithParam<FillCase> {};

TEST_P(PlaceholderFilling, fills_in_the_specified_order_and_forms) {
    const PlaceholderValues values = {{"PARTY", "Ravi {{AMOUNT}}"},
                                      {"TRN_NO", "INV-7"},
                                      {"TRN_DATE", "1-Apr-2024"},
                                      {"AMOUNT", "1,200.00"},
                                      {"business_name", "Acme {{PARTY}}"}};
    EXPECT_EQ(render_template_with_values(GetParam().template_str, values), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaceholderFilling,
    ::testing::Values(
        FillCase{"no_template_gives_empty_text", std::nullopt, ""},
        FillCase{"both_forms_are_replaced_everywhere", "{{ TRN_NO }}/{{TRN_NO}}/{{TRN_NO}} on {{ TRN_DATE }}",
                 "INV-7/INV-7/INV-7 on 1-Apr-2024"},
        FillCase{"other_spacings_and_cases_stay", "{{TRN_NO }}|{{ TRN_NO}}|{{  TRN_NO  }}|{{trn_no}}",
                 "{{TRN_NO }}|{{ TRN_NO}}|{{  TRN_NO  }}|{{trn_no}}"},
        FillCase{"unknown_names_stay", "#{{quotation_number}} {{ due_date }}", "#{{quotation_number}} {{ due_date }}"},
        FillCase{"a_later_placeholder_inside_an_earlier_value_is_filled", "{{PARTY}}", "Ravi 1,200.00"},
        FillCase{"an_earlier_placeholder_inside_a_later_value_stays", "{{business_name}}", "Acme {{PARTY}}"},
        FillCase{"empty_template_stays_empty", std::string(), ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PlaceholderFillingOrder, the_spaced_form_is_replaced_before_the_plain_one) {
    // The value put in for "{{ PARTY }}" holds the plain form, which the second
    // replacement then fills as well.
    EXPECT_EQ(render_template_with_values("{{ PARTY }}", {{"PARTY", "x{{PARTY}}"}}), "xx{{PARTY}}");
    // Replaced text is not searched again by the same replacement.
    EXPECT_EQ(render_template_with_values("{{PARTY}}", {{"PARTY", "{{PARTY}}"}}), "{{PARTY}}");
}

// Each value may hold the next value's placeholder many times, so a few
// kilobytes of values multiply into gigabytes. The fill stops at the bound.
TEST(PlaceholderFillingBound, values_that_multiply_the_text_past_the_bound_are_refused) {
    const auto repeated = [](const std::string& piece, std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) {
            text += piece;
        }
        return text;
    };
    const PlaceholderValues cascade = {{"PARTY", repeated("{{TRN_NO}}", 1000)},
                                       {"TRN_NO", repeated("{{TRN_DATE}}", 1000)},
                                       {"TRN_DATE", repeated("{{AMOUNT}}", 1000)},
                                       {"AMOUNT", "1,200.00"}};
    EXPECT_THROW(render_template_with_values("Dear {{PARTY}}", cascade), std::length_error);

    const std::string at_bound(MAX_FILLED_TEMPLATE_SIZE - 2, 'x');
    EXPECT_EQ(render_template_with_values("<{{PARTY}}>", {{"PARTY", at_bound}}).size(), MAX_FILLED_TEMPLATE_SIZE);
    EXPECT_THROW(render_template_with_values("<{{PARTY}}>!", {{"PARTY", at_bound}}), std::length_error);
    EXPECT_THROW(render_template_with_values("{{ PARTY }}{{ PARTY }}", {{"PARTY", at_bound}}), std::length_error);
}

}  // namespace
}  // namespace brenvik
