/*
 * Reads a gateway answer's status and body to decide what kind of failure it was, what reason to
 * show for it and, for a send, which message id it carries. The body is parsed afresh by every
 * function that needs it, and no state is kept between calls. The small lookups yield null or
 * nothing for a missing or wrongly typed member, so a body of an unexpected shape falls through to
 * the next form tried instead of throwing. Classification and reason share one test for a
 * too-large body.
 */
#include "app/gateway/gateway_refusal.h"

#include "util/bounded_json.h"
#include "util/text.h"

#include <nlohmann/json.hpp>

#include <array>

namespace brenvik {
namespace {

using nlohmann::json;

// A message id longer than this is not one the gateway made.
constexpr std::size_t max_message_id_chars = 200;

std::optional<json> json_object(std::string_view body) {
    auto value = try_parse_json_bounded<json>(body);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    return value;
}

// The pointer reaches into `object` and is valid only while that value lives, so callers keep the
// parsed answer in a local for as long as they use it.
const json* member(const json& object, const char* name) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// An empty text counts as absent, which lets callers go on to their next candidate.
std::optional<std::string> text_member(const json& object, const char* name) {
    const json* value = member(object, name);
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// "message" as the gateway's framework writes it: one text, or a list of
// texts (one per field a request got wrong).
std::optional<std::string> message_of(const json& object) {
    if (auto text = text_member(object, "message")) {
        return text;
    }
    const json* list = member(object, "message");
    if (list == nullptr || !list->is_array()) {
        return std::nullopt;
    }
    std::string joined;
    // Items that are not texts or are empty are skipped: ["a", 5, "", "b"] gives "a; b".
    for (const auto& item : *list) {
        if (item.is_string() && !item.get_ref<const std::string&>().empty()) {
            joined += (joined.empty() ? "" : "; ") + item.get<std::string>();
        }
    }
    return joined.empty() ? std::nullopt : std::optional<std::string>(joined);
}

// The body-size error of the gateway's HTTP framework, at the top level or
// inside "exception" as its error filter wraps it.
const json* too_large_error(const json& object) {
    // The top level is tried first; the second candidate is null when there is no "exception".
    for (const json* candidate : {&object, member(object, "exception")}) {
        if (candidate == nullptr || !candidate->is_object()) {
            continue;
        }
        if (text_member(*candidate, "type") == "entity.too.large" ||
            text_member(*candidate, "name") == "PayloadTooLargeError") {
            return candidate;
        }
    }
    return nullptr;
}

std::string too_large_reason(const json* error) {
    std::string reason = "the gateway refused the request as too large";
    if (error != nullptr) {
        // A negative, fractional or textual limit is left out; 1048576 gives " (limit 1048576
        // bytes)".
        if (const json* limit = member(*error, "limit"); limit != nullptr && limit->is_number_unsigned()) {
            reason += " (limit " + std::to_string(limit->get<std::uint64_t>()) + " bytes)";
        }
    }
    return reason;
}

bool names_a_session_state_short_of_working(const json& object) {
    static const std::array<std::string_view, 4> states = {"STOPPED", "STARTING", "SCAN_QR_CODE", "FAILED"};
    const auto status = text_member(object, "status");
    if (!status) {
        return false;
    }
    for (const auto state : states) {
        if (text::iequals_ascii(*status, state)) {
            return true;
        }
    }
    return false;
}

std::string cleaned(std::string_view text) {
    // The order matters: trimming comes before escaping, so a trailing newline is dropped rather
    // than written out, and the cut comes last, so the escapes count towards the limit.
    return text::cut_for_log(text::escape_controls(text::trim(text::decode_utf8_lossy(text))), REFUSAL_REASON_CHARS);
}

}  // namespace

const char* failure_name(GatewayFailure failure) {
    switch (failure) {
        case GatewayFailure::none:
            return "none";
        case GatewayFailure::invalid:
            return "invalid";
        case GatewayFailure::document_failed:
            return "document_failed";
        case GatewayFailure::refused:
            return "refused";
        case GatewayFailure::key_refused:
            return "key_refused";
        case GatewayFailure::not_working:
            return "not_working";
        case GatewayFailure::too_large:
            return "too_large";
        case GatewayFailure::unreachable:
            return "unreachable";
        case GatewayFailure::outcome_unknown:
            return "outcome_unknown";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so a compiler
    // can warn when a new enumerator lacks its case.
    return "refused";
}

GatewayFailure classify_error_answer(long status, std::string_view body) {
    // These statuses decide before the body is looked at, so a 401 or 403 is a refused key
    // whatever its text says.
    if (status == 401 || status == 403) {
        return GatewayFailure::key_refused;
    }
    if (status == 413) {
        return GatewayFailure::too_large;
    }
    if (const auto object = json_object(body)) {
        if (too_large_error(*object) != nullptr) {
            return GatewayFailure::too_large;
        }
        // A 422 with {"status":"STARTING"} is `not_working`; the same body with a 500 stays
        // `refused`, and so does a numeric "status", since only a text is compared.
        if (status < 500 && names_a_session_state_short_of_working(*object)) {
            return GatewayFailure::not_working;
        }
    }
    return GatewayFailure::refused;
}

std::string refusal_reason(long status, std::string_view body) {
    const auto object = json_object(body);
    if (object) {
        if (const json* error = too_large_error(*object)) {
            return too_large_reason(error);
        }
    }
    // A 413 with an unrecognised body, such as an HTML page, still gets the too-large sentence,
    // without a limit.
    if (status == 413) {
        return too_large_reason(nullptr);
    }
    if (object) {
        if (object->empty()) {
            return {};
        }
        if (auto message = message_of(*object)) {
            return cleaned(*message);
        }
        if (auto error = text_member(*object, "error")) {
            return cleaned(*error);
        }
        if (const json* exception = member(*object, "exception")) {
            if (auto name = text_member(*exception, "name")) {
                const auto message = text_member(*exception, "message");
                return cleaned(message ? *name + ": " + *message : *name);
            }
        }
    }
    // A UTF-8 character takes at most 4 bytes, so 1200 bytes are enough for 300 characters without
    // decoding a huge body; a character split at the end is left to the lossy decoding.
    return cleaned(body.substr(0, REFUSAL_REASON_CHARS * 4));
}

std::string with_reason(const std::string& description, const std::string& reason) {
    if (reason.empty()) {
        return description;
    }
    return description + " \u2013 " + reason;
}

std::optional<std::string> message_id_in(std::string_view body) {
    const auto object = json_object(body);
    if (!object) {
        return std::nullopt;
    }
    std::optional<std::string> id = text_member(*object, "id");
    if (!id) {
        // "id" may be an object here; if it is a number, both lookups in it find nothing and "key"
        // is tried next.
        if (const json* inner = member(*object, "id")) {
            id = text_member(*inner, "_serialized");
            if (!id) {
                id = text_member(*inner, "id");
            }
        }
    }
    if (!id) {
        if (const json* key = member(*object, "key")) {
            id = text_member(*key, "id");
        }
    }
    if (!id) {
        return std::nullopt;
    }
    return text::first_chars(text::decode_utf8_lossy(*id), max_message_id_chars);
}

}  // namespace brenvik
