// The built-in default settings tree and the values other parts compare with.
#pragma once

#include "configuration/config.h"

#include <string_view>

namespace brenvik {

// The gateway's base URL; endpoint paths are appended by plain concatenation.
inline constexpr std::string_view DEFAULT_BASE_URL = "https://wa.brenvik.app/api/";

inline constexpr std::string_view DEFAULT_WATCH_DIRECTORIES = "C:\\Program Files\\TallyPrime\\wapp\\meta";

// A freshly built default tree, in the order of a freshly written file.
Json default_config_tree();

}  // namespace brenvik
