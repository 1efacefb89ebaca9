// The JSON value type of the whole program: members keep their order, so a
// file written back reads as the one read.
#pragma once

#include <nlohmann/json.hpp>

namespace brenvik {

using Json = nlohmann::ordered_json;

}  // namespace brenvik
