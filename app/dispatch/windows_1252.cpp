#include "app/dispatch/windows_1252.h"

#include <libxml/encoding.h>

#include <array>
#include <cstdint>

namespace brenvik {
namespace {

// 0x80-0x9F, the only bytes that differ from Latin-1. The five the code page
// leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control of
// the same value, as Windows' own conversion and web browsers do, so no file
// fails for one stray byte.
constexpr std::array<std::uint16_t, 32> HIGH_CONTROLS = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char32_t code_point(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) {
        return HIGH_CONTROLS[byte - 0x80];
    }
    return byte;
}

// libxml2's input function: converts as much of `in` as fits in `out`;
// *inlen and *outlen say how much was consumed and written.
int windows_1252_to_utf8(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
    if (out == nullptr || outlen == nullptr || inlen == nullptr) {
        return -1;
    }
    if (in == nullptr) {
        *outlen = 0;
        *inlen = 0;
        return 0;
    }
    int read = 0;
    int written = 0;
    while (read < *inlen) {
        const char32_t cp = code_point(in[read]);
        const int needed = cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
        if (*outlen - written < needed) {
            break;
        }
        if (needed == 1) {
            out[written++] = static_cast<unsigned char>(cp);
        } else if (needed == 2) {
            out[written++] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            out[written++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else {
            out[written++] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            out[written++] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            out[written++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
        ++read;
    }
    *inlen = read;
    *outlen = written;
    return written;
}

}  // namespace

void register_windows_1252_encoding() {
    // libxml2 keeps registered handlers for the life of the process and looks
    // them up by upper-cased name before iconv.
    xmlNewCharEncodingHandler("WINDOWS-1252", windows_1252_to_utf8, nullptr);
    xmlNewCharEncodingHandler("CP1252", windows_1252_to_utf8, nullptr);
}

}  // namespace brenvik
