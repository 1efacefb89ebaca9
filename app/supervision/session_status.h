// How the status worker reads the gateway's answers: the session state in a
// get_status result, whether a start_session result counts as started, and
// an answer as it may stand in a log line. Pure functions.
#pragma once

#include "util/json.h"

#include <optional>
#include <string>

namespace brenvik {

// The member "status" in lower case; "unknown" when the result is empty, not
// an object or has no "status". Throws std::runtime_error when "status" is
// not text.
std::string session_status_of(const std::optional<Json>& result);

// Nothing, null, false, zero, an empty text, array or object.
bool is_empty_result(const std::optional<Json>& result);

// The value in compact JSON, cut to a log line's bound.
std::string answer_for_log(const Json& value);

}  // namespace brenvik
