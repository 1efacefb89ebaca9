/*
 * Scans raw JSON text for excess nesting before a parser builds a tree from it, and turns the
 * offset found into the exception the throwing parse template raises.
 */
#include "util/bounded_json.h"

#include <string>

namespace brenvik {

std::optional<std::size_t> json_depth_overrun(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // A backslash as the last byte moves i past the end, which simply ends the loop.
                ++i;  // the escaped character cannot end the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                // With a bound of 2, "[[[" returns 2, the third bracket's offset.
                if (++depth > max_depth) {
                    return i;
                }
                break;
            case ']':
            case '}':
                // An unbalanced closer makes the text invalid; the parser says so.
                if (depth > 0) {
                    // At zero the unsigned depth would wrap to its largest value.
                    --depth;
                }
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

void throw_json_too_deep(std::size_t offset, std::size_t max_depth) {
    // Offset 2 is reported as byte 3, counting from one.
    throw JsonTooDeep("JSON nested deeper than " + std::to_string(max_depth) + " levels (at byte " +
                      std::to_string(offset + 1) + ")");
}

}  // namespace brenvik
