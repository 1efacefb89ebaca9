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

// The template for a voucher type from the start-up snapshot, or nothing
// (with a notice on standard output for an unknown type).
std::optional<std::string> template_render(std::optional<std::string_view> voucher_type);

// A value may hold placeholders of later pairs, so each pair can multiply the
// text's length; a few kilobytes of values could ask for gigabytes.
inline constexpr std::size_t MAX_FILLED_TEMPLATE_SIZE = 16 * 1024 * 1024;

// Throws std::length_error, without building the text, when the filled text
// would be longer than `max_size` bytes.
std::string render_template_with_values(const std::optional<std::string>& template_str, const PlaceholderValues& values,
                                        std::size_t max_size = MAX_FILLED_TEMPLATE_SIZE);

}  // namespace brenvik
