// What a gateway answer says beyond its status: why it refused a request,
// what kind of failure that is, and the id of a message it took. Pure
// functions over the answer's bytes, so they can be fed anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik {

// What a failed gateway call came to, for a caller that acts on it (the
// status worker, a retry of a send). Every value but `outcome_unknown` means
// the gateway did not act on the request.
enum class GatewayFailure {
    none,             // it went through
    invalid,          // refused here before any call: the number is not valid, or there is no document
    document_failed,  // the document changed or failed to read while it went out; it never went out whole
    refused,          // the gateway answered 400-599 to this very request; sent again as it is, it fails again
    key_refused,      // 401 or 403: the gateway refused the API key
    not_working,      // the gateway's session is not working (yet): the same request may pass later
    too_large,        // more than the gateway (or Brenvik) takes; never worth sending again as it is
    unreachable,      // no answer, and the request never went out whole: the gateway never had it
    outcome_unknown,  // the whole request went out and no (whole) answer came: it may have acted on it
};

// The failure's word for logs and tests: "refused", "key_refused", ...
const char* failure_name(GatewayFailure failure);

// The kind of a 400-599 answer, from its status and body: 401/403 a refused
// key; 413, or a body naming a too-large entity, too large; a body naming a
// session state other than WORKING (the gateway's "not as expected" answer),
// not working; anything else refused.
GatewayFailure classify_error_answer(long status, std::string_view body);

// The gateway's reason for a 400-599 answer, as it may follow the failure's
// description in a log line or a History row: the body's "message" (a text,
// or texts joined by "; "), else "error", else "exception.name", else the
// start of the body; a too-large refusal says so with the gateway's limit.
// Control characters are written out and the text is cut to
// REFUSAL_REASON_CHARS characters. Empty when the body has nothing to say.
std::string refusal_reason(long status, std::string_view body);
inline constexpr std::size_t REFUSAL_REASON_CHARS = 300;

// The failure's description with the reason appended: "description – reason"
// (an en dash between blanks); the description alone without a reason.
std::string with_reason(const std::string& description, const std::string& reason);

// The id of the message in a send's answer, looked for in the whole answer:
// a top-level "id" text, "id"."_serialized", "id"."id", or "key"."id" (the
// forms of the gateway's engines). Nothing when the answer is not a JSON
// object or has none of them.
std::optional<std::string> message_id_in(std::string_view body);

}  // namespace brenvik
