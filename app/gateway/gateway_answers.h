// What the gateway operations make of an answer's body, as pure functions:
// the JSON result of the session operations, the QR image, the text a send
// keeps. No I/O and no logging, so they can be fed any bytes.
#pragma once

#include "util/json.h"

#include <QImage>

#include <optional>
#include <string>
#include <string_view>

namespace brenvik {

// The body as JSON, nested at most MAX_JSON_DEPTH levels; nothing with the
// reader's message in `error` when it is not JSON (an empty body included)
// or nests deeper.
std::optional<Json> parse_json_answer(std::string_view body, std::string& error);

// The QR image, or nothing with the reason in `error`: an image claiming
// more than 4096 by 4096 pixels is refused before it is decoded.
std::optional<QImage> decode_qr_answer(std::string_view body, std::string& error);

// The answer to a send as its result keeps it: the first 500 characters of
// the body decoded as UTF-8 (invalid bytes replaced).
std::string send_answer_text(std::string_view body);

}  // namespace brenvik
