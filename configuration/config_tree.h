// The steps of loading config.json that need neither the file nor this
// machine's secret: the stored text as a settings tree, and that tree laid
// over the defaults. Config runs them on every construction.
#pragma once

#include "configuration/config.h"

#include <optional>
#include <string_view>

namespace brenvik {

// The stored text as a tree, or nothing when it is not JSON, nests deeper than
// MAX_JSON_DEPTH or its top level is not an object (such a text cannot carry
// settings). The merge and the writer recurse per level, so the bound keeps
// every later step safe.
std::optional<Json> parse_stored_config(std::string_view text);

// `stored` over `defaults`: every default member in the defaults' order, the
// stored value replacing it (objects on both sides merged member by member),
// then the stored members the defaults do not know, in their order.
Json merge_configs(const Json& defaults, const Json& stored);

}  // namespace brenvik
