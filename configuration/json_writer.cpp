/*
 * Turns a settings tree into the text of config.json, in pure ASCII with CRLF line ends and four
 * blanks per level. append_value walks the tree and recurses into containers, while keys and texts
 * go through append_text, which decodes UTF-8 and escapes what ASCII cannot show. Config compares
 * this text with the file's bytes to decide whether to write, so a change to spacing, escapes or
 * hex case makes it rewrite files that were otherwise up to date.
 */
#include "configuration/json_writer.h"

#include <array>
#include <cstdint>

namespace brenvik {
namespace {

constexpr std::string_view LINE_END = "\r\n";
constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one UTF-8 sequence at `pos`, advancing it; a malformed, overlong or
// surrogate sequence yields U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view s, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length. C0 AF would decode to 0x2F, below 0x80, and
    // is refused as overlong.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        ++pos;
        return REPLACEMENT;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
    // is not read past it.
    if (pos + length > s.size()) {
        ++pos;
        return REPLACEMENT;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char cont = byte(pos + i);
        if ((cont & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the bytes after it are decoded afresh: E2 41 42
            // gives U+FFFD, then A and B.
            ++pos;
            return REPLACEMENT;
        }
        cp = (cp << 6) | (cont & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return REPLACEMENT;
    }
    pos += length;
    return cp;
}

void append_unit(std::string& out, std::uint16_t unit) {
    static constexpr std::array<char, 16> hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    out += "\\u";
    // Highest four bits first: 0x20AC gives 2, 0, a, c.
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += hex[(unit >> shift) & 0xF];
    }
}

void append_text(std::string& out, std::string_view utf8) {
    out += '"';
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = next_code_point(utf8, pos);
        // In the cases below, continue moves the while loop on to the next character; only the
        // default case reaches the code after the switch.
        switch (cp) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (cp >= 0x20 && cp <= 0x7E) {
            out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
            append_unit(out, static_cast<std::uint16_t>(cp));
        } else {
            const char32_t v = cp - 0x10000;
            append_unit(out, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            append_unit(out, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        }
    }
    out += '"';
}

void append_indent(std::string& out, int level) {
    out.append(static_cast<std::size_t>(level) * 4, ' ');
}

// The caller has already placed the cursor, after a key or an indent; level only indents the lines
// this value starts itself.
void append_value(std::string& out, const Json& value, int level) {
    if (value.is_string()) {
        append_text(out, value.get_ref<const std::string&>());
        return;
    }
    if (value.is_object() || value.is_array()) {
        const bool object = value.is_object();
        if (value.empty()) {
            out += object ? "{}" : "[]";
            return;
        }
        out += object ? '{' : '[';
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first) {
                out += ',';
            }
            first = false;
            out += LINE_END;
            append_indent(out, level + 1);
            if (object) {
                append_text(out, it.key());
                out += ": ";
            }
            append_value(out, *it, level + 1);
        }
        out += LINE_END;
        append_indent(out, level);
        out += object ? '}' : ']';
        return;
    }
    // Numbers, true, false and null in their usual JSON form.
    out += value.dump();
}

}  // namespace

// No line end follows the closing bracket.
std::string write_config_json(const Json& value) {
    std::string out;
    append_value(out, value, 0);
    return out;
}

std::string quote_config_text(std::string_view utf8) {
    std::string out;
    append_text(out, utf8);
    return out;
}

}  // namespace brenvik
