// Phone-number normalisation for the gateway's chat ids.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenvik {

// Twelve digit characters beginning "91", or nothing when not valid.
std::optional<std::string> sanitize_phone_number(std::optional<std::string_view> phone);

}  // namespace brenvik
