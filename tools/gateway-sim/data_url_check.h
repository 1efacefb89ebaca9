// Checks what a client puts into a message: the chat id and the inline
// document's data URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenvik::sim {

// Twelve ASCII digits beginning "91", then "@c.us".
bool is_valid_chat_id(std::string_view chat_id);

struct DecodedDataUrl {
    std::string mime_type;
    std::string bytes;
};

// "data:" + MIME type + ";base64," + standard padded base64. Nothing when the
// text is not such a URL or the base64 part does not decode; `error` then
// says why.
std::optional<DecodedDataUrl> decode_data_url(std::string_view url, std::string* error = nullptr);

// Bare standard padded base64 (no "data:" prefix), as "file"."data" carries
// a document; nothing when it does not decode.
std::optional<std::string> decode_bare_base64(std::string_view text);

}  // namespace brenvik::sim
