// JSON from outside (config.json, the session-key table, gateway answers, the
// update manifest) read with a bound on its nesting: every later step that
// walks a tree (copy, merge, comparison, the writer, dump) recurses once per
// level, so no tree deeper than the bound is ever built.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace brenvik {

// Far beyond any real file or answer (config.json is three levels deep).
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// The text nests arrays and objects deeper than the bound.
class JsonTooDeep : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The offset of the first "[" or "{" that opens a level past `max_depth`,
// or nothing. Brackets inside strings do not count. A single pass without
// recursion, whatever the text.
std::optional<std::size_t> json_depth_overrun(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

// `BasicJson::parse(text)` for a text within the depth bound. Throws
// JsonTooDeep past it, and the parser's own exceptions for a text that is not
// JSON.
template <typename BasicJson>
BasicJson parse_json_bounded(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

// The same without exceptions: nothing when the text is too deep or not JSON.
template <typename BasicJson>
std::optional<BasicJson> try_parse_json_bounded(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

[[noreturn]] void throw_json_too_deep(std::size_t offset, std::size_t max_depth);

template <typename BasicJson>
BasicJson parse_json_bounded(std::string_view text, std::size_t max_depth) {
    if (const auto offset = json_depth_overrun(text, max_depth)) {
        throw_json_too_deep(*offset, max_depth);
    }
    return BasicJson::parse(text);
}

template <typename BasicJson>
std::optional<BasicJson> try_parse_json_bounded(std::string_view text, std::size_t max_depth) {
    if (json_depth_overrun(text, max_depth)) {
        return std::nullopt;
    }
    BasicJson parsed = BasicJson::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return parsed;
}

}  // namespace brenvik
