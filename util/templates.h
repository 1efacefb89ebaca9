// Message templates: selection by voucher type and placeholder filling.
#pragma once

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

std::string render_template_with_values(const std::optional<std::string>& template_str, const PlaceholderValues& values);

}  // namespace brenvik
