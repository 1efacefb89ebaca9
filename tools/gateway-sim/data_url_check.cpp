/*
 * Validates chat ids and turns base64 text, bare or inside a data URL, into bytes. Both decoders
 * run the same strict check of length, alphabet and padding before Qt decodes, and Qt's own
 * verdict is tested as well. decode_data_url works from left to right through scheme, marker, MIME
 * type and payload, and the first part that fails decides the error text.
 */
#include "data_url_check.h"

#include <QByteArray>

#include <regex>

namespace brenvik::sim {
namespace {

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict form: a multiple of four characters from the standard alphabet,
// with at most two "=" and only at the end.
bool is_strict_base64(std::string_view text) {
    // Empty text passes, since 0 % 4 is 0 and both loops are skipped; it decodes to no bytes.
    if (text.size() % 4 != 0) {
        return false;
    }
    std::size_t end = text.size();
    int padding = 0;
    // Stripping stops at two, so in "A===" one "=" remains in the range checked below and is
    // refused there.
    while (end > 0 && text[end - 1] == '=' && padding < 2) {
        --end;
        ++padding;
    }
    for (std::size_t i = 0; i < end; ++i) {
        if (!is_base64_char(text[i])) {
            return false;
        }
    }
    return true;
}

void set_error(std::string* error, std::string text) {
    // Callers that pass no error string still get the empty result.
    if (error) {
        *error = std::move(text);
    }
}

}  // namespace

bool is_valid_chat_id(std::string_view chat_id) {
    static const std::regex pattern(R"(91[0-9]{10}@c\.us)");
    return std::regex_match(chat_id.begin(), chat_id.end(), pattern);
}

std::optional<DecodedDataUrl> decode_data_url(std::string_view url, std::string* error) {
    constexpr std::string_view scheme = "data:";
    constexpr std::string_view marker = ";base64,";
    // substr shortens to what is there, so a URL of under five characters fails the comparison
    // instead of throwing.
    if (url.substr(0, scheme.size()) != scheme) {
        set_error(error, "the URL does not begin with \"data:\"");
        return std::nullopt;
    }
    const auto marker_at = url.find(marker);
    if (marker_at == std::string_view::npos) {
        set_error(error, "the data URL is not base64 (no \";base64,\")");
        return std::nullopt;
    }
    // In "data:text/plain;base64,QUJD" the marker is at 15, so the type is the 10 characters from
    // 5 and the payload starts at 23. The marker cannot begin inside "data:", so the length never
    // goes below zero.
    const std::string mime(url.substr(scheme.size(), marker_at - scheme.size()));
    // Neither ";" nor "=" is in the class, so a type with parameters such as ";charset=utf-8" is
    // refused.
    static const std::regex mime_pattern(R"([A-Za-z0-9!#$&^_.+-]+/[A-Za-z0-9!#$&^_.+-]+)");
    if (!std::regex_match(mime, mime_pattern)) {
        set_error(error, "the data URL has no valid MIME type");
        return std::nullopt;
    }
    const std::string_view payload = url.substr(marker_at + marker.size());
    if (!is_strict_base64(payload)) {
        set_error(error, "the data URL's base64 text does not decode");
        return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray(payload.data(), qsizetype(payload.size())),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        set_error(error, "the data URL's base64 text does not decode");
        return std::nullopt;
    }
    return DecodedDataUrl{mime, decoded.decoded.toStdString()};
}

std::optional<std::string> decode_bare_base64(std::string_view text) {
    if (!is_strict_base64(text)) {
        return std::nullopt;
    }
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), qsizetype(text.size())),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return std::nullopt;
    }
    return decoded.decoded.toStdString();
}

}  // namespace brenvik::sim
