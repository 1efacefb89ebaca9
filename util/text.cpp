#include "util/text.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace brenvik::text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `s`, or the length of
// its maximal invalid prefix (at least 1) negated, so that each maximal
// invalid subpart becomes one replacement character.
int sequence_length(std::string_view s) {
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        return 1;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i <= need; ++i) {
        if (static_cast<std::size_t>(i) >= s.size()) {
            return -i;
        }
        const auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
        const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) {
            return -i;
        }
    }
    return need + 1;
}

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Python's notion of white space: ASCII blanks and controls 0x1C-0x1F plus
// the Unicode White_Space characters.
std::size_t space_length_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == ' ' || (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x1F)) {
        return 1;
    }
    static constexpr std::string_view wide[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (auto w : wide) {
        if (s.substr(i, w.size()) == w) {
            return w.size();
        }
    }
    return 0;
}

void append_hex(std::string& out, const char* prefix, unsigned value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += hex[(value >> shift) & 0xF];
    }
}

// The code point of a three-byte sequence that escape_controls() writes out,
// or 0: U+2028, U+2029, U+202A-U+202E and U+2066-U+2069.
unsigned invisible_format_char(std::string_view s, std::size_t i) {
    if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xE2) {
        return 0;
    }
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    const unsigned cp = 0x2000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
    if ((b1 == 0x80 || b1 == 0x81) && ((cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069))) {
        return cp;
    }
    return 0;
}

bool ends_url_authority(char c) {
    return c == '/' || c == '?' || c == '#' || std::isspace(static_cast<unsigned char>(c));
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int n = sequence_length(bytes.substr(i));
        if (n > 0) {
            out.append(bytes.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            out.append(replacement);
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

std::string first_chars(std::string_view utf8, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t chars = 0; i < utf8.size(); ++chars) {
        if (chars == count) {
            break;
        }
        ++i;
        while (i < utf8.size() && is_continuation(utf8[i])) {
            ++i;
        }
    }
    return std::string(utf8.substr(0, i));
}

std::string cut_for_log(std::string_view utf8, std::size_t limit) {
    if (utf8.size() <= limit) {
        return std::string(utf8);  // no more bytes than allowed characters
    }
    std::string kept = first_chars(utf8, limit);
    if (kept.size() == utf8.size()) {
        return kept;
    }
    const auto characters =
        static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return !is_continuation(c); }));
    return kept + "\xE2\x80\xA6 (cut, " + std::to_string(characters) + " characters)";
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

std::string trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto n = space_length_at(s, begin);
        if (n == 0)
            break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > begin && is_continuation(s[start])) {
            --start;
        }
        if (space_length_at(s, start) != end - start)
            break;
        end = start;
    }
    return std::string(s.substr(begin, end - begin));
}

std::vector<std::string> split_trimmed(std::string_view s, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t sep = s.find(separator, start);
        std::string piece = trim(s.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        if (!piece.empty()) {
            pieces.push_back(std::move(piece));
        }
        if (sep == std::string_view::npos) {
            return pieces;
        }
        start = sep + 1;
    }
}

std::string escape_controls(std::string_view utf8, LineFeeds line_feeds) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b == '\n' && line_feeds == LineFeeds::keep) {
            out += '\n';
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\r') {
            out += "\\r";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b < 0x20 || b == 0x7F) {
            append_hex(out, "\\x", b, 2);
        } else if (b == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F &&
                   static_cast<unsigned char>(utf8[i + 1]) >= 0x80) {
            append_hex(out, "\\u", static_cast<unsigned char>(utf8[i + 1]), 4);
            ++i;
        } else if (const unsigned cp = invisible_format_char(utf8, i)) {
            append_hex(out, "\\u", cp, 4);
            i += 2;
        } else {
            out += utf8[i];
        }
    }
    return out;
}

std::string redact_url_credentials(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    for (std::size_t mark = s.find("://"); mark != std::string_view::npos; mark = s.find("://", mark + 1)) {
        // A scheme ends in a letter or digit just before the mark.
        if (mark == 0 || !std::isalnum(static_cast<unsigned char>(s[mark - 1]))) {
            continue;
        }
        const std::size_t begin = mark + 3;
        std::size_t end = begin;
        while (end < s.size() && !ends_url_authority(s[end])) {
            ++end;
        }
        // The host follows the last "@": a password may hold an unencoded one.
        const std::size_t at = s.substr(begin, end - begin).rfind('@');
        if (at == std::string_view::npos || at == 0) {
            continue;
        }
        const std::string_view user_info = s.substr(begin, at);
        const std::size_t colon = user_info.find(':');
        out.append(s.substr(copied, begin - copied));
        if (colon != std::string_view::npos && colon > 0) {
            out.append(user_info.substr(0, colon + 1));
        }
        out += "***";
        copied = begin + at;
        mark = copied;
    }
    out.append(s.substr(copied));
    return out;
}

}  // namespace brenvik::text
