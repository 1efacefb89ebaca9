// Message templates: selection by voucher type and placeholder filling.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvik {

using PlaceholderValues = std::vector<std::pair<std::string, std::string>>;

class Config;

// The template for a voucher type from the start-up snapshot, or nothing
// (with a notice on standard output for an unknown type). The type is
// matched without regard to letter case ("Invoice", "INVOICE").
std::optional<std::string> template_render(std::optional<std::string_view> voucher_type);

// The placeholder names a notification fills (PARTY, TRN_NO, TRN_DATE,
// AMOUNT, business_name), and those of older templates that stand for one of
// them: quotation_number and invoice_number for TRN_NO, quotation_date for
// TRN_DATE, quotation_amount and amount_due for AMOUNT.
std::optional<std::string_view> filled_placeholder_name(std::string_view name);

// The placeholders of `template_text` that Brenvik cannot fill (a link, a due
// date, a name of the user's own), each once, in the order they first stand.
// For the template editor and the warning at start; free of any GUI.
std::vector<std::string> unfillable_placeholders(std::string_view template_text);

// The template as it is filled: every placeholder Brenvik fills written in
// its own name ("{{TRN_NO}}" for "{{ quotation_number }}"), and every one it
// cannot fill left out together with the blank it leaves (a line that held
// nothing else goes as a whole).
std::string prepare_template(std::string_view template_text);

// One log WARNING per template of `config` and placeholder it cannot fill.
void warn_unfillable_placeholders(const Config& config);

// A value may hold placeholders of later pairs, so each pair can multiply the
// text's length; a few kilobytes of values could ask for gigabytes.
inline constexpr std::size_t MAX_FILLED_TEMPLATE_SIZE = 16 * 1024 * 1024;

// Throws std::length_error, without building the text, when the filled text
// would be longer than `max_size` bytes.
std::string render_template_with_values(const std::optional<std::string>& template_str, const PlaceholderValues& values,
                                        std::size_t max_size = MAX_FILLED_TEMPLATE_SIZE);

}  // namespace brenvik
