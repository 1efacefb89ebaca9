#include "util/data_url.h"

#include "platform/regular_file.h"

#include <QMimeDatabase>
#include <QString>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

namespace brenvik {
namespace {

std::filesystem::path to_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Regular files only: a FIFO or a device named as the document fails here
// instead of blocking or streaming without end.
platform::RegularFile open_document(const std::string& file_path) {
    try {
        return platform::RegularFile::open(to_path(file_path));
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) {
            throw FileNotFoundError("File not found: " + file_path);
        }
        throw std::runtime_error(e.code().message() + ": " + file_path);
    }
}

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two base64 characters of every 12-bit value: one look-up per half of a
// 3-byte group instead of one per character.
struct PairTable {
    char chars[2 * 4096];
    constexpr PairTable() : chars() {
        for (int i = 0; i < 4096; ++i) {
            chars[2 * i] = BASE64_ALPHABET[i >> 6];
            chars[2 * i + 1] = BASE64_ALPHABET[i & 63];
        }
    }
};
constexpr PairTable PAIRS;

// Eight bytes as one number, the first byte highest; compilers make this one
// load and one byte swap.
std::uint64_t load_big_endian_64(const unsigned char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) {
        v = (v >> 56) | ((v >> 40) & 0xFF00) | ((v >> 24) & 0xFF0000) | ((v >> 8) & 0xFF000000) |
            ((v << 8) & 0xFF00000000) | ((v << 24) & 0xFF0000000000) | ((v << 40) & 0xFF000000000000) | (v << 56);
    }
    return v;
}

std::size_t encoded_size(std::size_t n) {
    return (n + 2) / 3 * 4;
}

// Writes the base64 text of `n` bytes to `out` (encoded_size(n) characters).
// Only the last call of a file may pass a length that is not a multiple of 3,
// so padding appears only at the end.
void encode_base64(const unsigned char* in, std::size_t n, char* out) {
    const char* pairs = PAIRS.chars;
    std::size_t i = 0;
    // Two groups at a time: six bytes make four 12-bit halves. The eight-byte
    // load reads two bytes ahead, so it stops eight bytes before the end.
    for (; i + 8 <= n; i += 6, out += 8) {
        const std::uint64_t v = load_big_endian_64(in + i) >> 16;
        std::memcpy(out, pairs + 2 * (v >> 36), 2);
        std::memcpy(out + 2, pairs + 2 * ((v >> 24) & 0xFFF), 2);
        std::memcpy(out + 4, pairs + 2 * ((v >> 12) & 0xFFF), 2);
        std::memcpy(out + 6, pairs + 2 * (v & 0xFFF), 2);
    }
    for (; i + 3 <= n; i += 3, out += 4) {
        const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | unsigned(in[i + 2]);
        std::memcpy(out, pairs + 2 * (v >> 12), 2);
        std::memcpy(out + 2, pairs + 2 * (v & 0xFFF), 2);
    }
    if (i < n) {
        const unsigned v = unsigned(in[i]) << 16 | (i + 1 < n ? unsigned(in[i + 1]) << 8 : 0u);
        out[0] = BASE64_ALPHABET[v >> 18];
        out[1] = BASE64_ALPHABET[(v >> 12) & 63];
        out[2] = i + 1 < n ? BASE64_ALPHABET[(v >> 6) & 63] : '=';
        out[3] = '=';
    }
}

}  // namespace

std::optional<std::string> guess_mime_type(const std::string& file_name) {
    static const QMimeDatabase db;
    const QString name = QString::fromStdString(to_path(file_name).filename().string());
    const QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        return std::nullopt;
    }
    return type.name().toStdString();
}

std::string file_to_base64_url(const std::string& file_path) {
    if (file_path.empty()) {
        throw FileNotFoundError("File not found: " + file_path);
    }
    platform::RegularFile file = open_document(file_path);

    const std::string prefix = "data:" + guess_mime_type(file_path).value_or("application/octet-stream") + ";base64,";
    // One allocation of the exact size when the file keeps the size it had
    // when opened; a file that changes while it is read is encoded as read.
    const std::size_t expected = prefix.size() + encoded_size(static_cast<std::size_t>(file.size()));
    std::string url(expected, '\0');
    std::memcpy(url.data(), prefix.data(), prefix.size());
    std::size_t written = prefix.size();
    const auto encode = [&](const unsigned char* bytes, std::size_t n) {
        const std::size_t needed = written + encoded_size(n);
        if (needed > url.size()) {
            url.resize(std::max(needed, url.size() + url.size() / 2));
        }
        encode_base64(bytes, n, url.data() + written);
        written += encoded_size(n);
    };

    // Read in blocks of a multiple of 3 bytes and encode each straight into
    // the result: the file's bytes are never held whole next to their text.
    constexpr std::size_t block = 3 * 256 * 1024;
    auto buffer = std::make_unique<unsigned char[]>(block);
    std::size_t filled = 0;
    for (;;) {
        std::size_t got = 0;
        try {
            got = file.read(buffer.get() + filled, block - filled);
        } catch (const std::system_error& e) {
            throw std::runtime_error(e.code().message() + ": " + file_path);
        }
        filled += got;
        if (filled == block) {
            encode(buffer.get(), filled);
            filled = 0;
        }
        if (got == 0) {
            break;
        }
    }
    if (filled > 0) {
        encode(buffer.get(), filled);
    }
    url.resize(written);
    return url;
}

}  // namespace brenvik
