// Protection of a secret bound to this machine rather than to one user, for
// the API key in config.json: a copied file cannot be opened elsewhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenvik::platform {

// The protected form: a text that no clear key looks like.
std::string protect_secret(std::string_view clear);

// True when `text` is in protected form (whether or not it can be opened).
bool is_protected_secret(std::string_view text);

// The clear secret, or nothing when this machine cannot open it.
std::optional<std::string> unprotect_secret(std::string_view protected_text);

}  // namespace brenvik::platform
