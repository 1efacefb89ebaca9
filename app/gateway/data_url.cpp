#include "app/gateway/data_url.h"

#include "platform/regular_file.h"

#include <QByteArray>
#include <QMimeDatabase>
#include <QString>
#include <QtGlobal>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <tuple>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace brenvik {
namespace {

std::filesystem::path to_path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

constexpr char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two base64 characters of every 12-bit value as one 16-bit number laid
// out in memory as the two characters: one look-up per half of a 3-byte
// group instead of one per character.
struct PairTable {
    std::uint16_t pairs[4096];
    constexpr PairTable() : pairs() {
        for (int i = 0; i < 4096; ++i) {
            const auto first = static_cast<std::uint16_t>(static_cast<unsigned char>(BASE64_ALPHABET[i >> 6]));
            const auto second = static_cast<std::uint16_t>(static_cast<unsigned char>(BASE64_ALPHABET[i & 63]));
            pairs[i] = std::endian::native == std::endian::little ? static_cast<std::uint16_t>(first | second << 8)
                                                                  : static_cast<std::uint16_t>(first << 8 | second);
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

// The eight characters of six bytes (the top 48 bits of `v`), written with
// one store.
void store_six_bytes(std::uint64_t v, char* out) {
    const std::uint16_t* pairs = PAIRS.pairs;
    const std::uint64_t a = pairs[v >> 52], b = pairs[(v >> 40) & 0xFFF], c = pairs[(v >> 28) & 0xFFF],
                        d = pairs[(v >> 16) & 0xFFF];
    const std::uint64_t word =
        std::endian::native == std::endian::little ? a | b << 16 | c << 32 | d << 48 : a << 48 | b << 32 | c << 16 | d;
    std::memcpy(out, &word, sizeof word);
}

#if defined(__x86_64__) || defined(__i386__)
// Twelve bytes to sixteen characters per step with SSSE3 (W. Muła's
// method): spread the four 6-bit values of each group into bytes, then map
// each range of values to its characters with one byte shuffle. Returns how
// many bytes it encoded, a multiple of 12; it never reads past `n`.
__attribute__((target("ssse3"))) std::size_t encode_base64_ssse3(const unsigned char* in, std::size_t n, char* out) {
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    // Added to a 6-bit value to make its character, by range: 0-25 'A',
    // 26-51 'a' - 26, 52-61 '0' - 52, 62 '+' - 62, 63 '/' - 63.
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 12, out += 16) {
        const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), spread);
        const __m128i high = _mm_mulhi_epu16(_mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00)), _mm_set1_epi32(0x04000040));
        const __m128i low = _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x003f03f0)), _mm_set1_epi32(0x01000010));
        const __m128i values = _mm_or_si128(high, low);
        // 0-51 give 0, 52-63 give 1-12; then 0-25 are moved to 13.
        __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
        range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(_mm_shuffle_epi8(offsets, range), values));
    }
    return i;
}

// The same method on 24 bytes per step. Each 32-byte load starts 4 bytes
// before its 24, so that each 128-bit half holds the 12 bytes it encodes
// (the byte shuffle does not cross halves); the first 12 bytes therefore go
// through the SSSE3 step. Returns how many bytes it encoded, a multiple of 12.
__attribute__((target("avx2"))) std::size_t encode_base64_avx2(const unsigned char* in, std::size_t n, char* out) {
    if (n < 16 + 28) {
        return 0;
    }
    encode_base64_ssse3(in, 16, out);
    const __m256i spread = _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1,  //
                                           14, 15, 13, 14, 11, 12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5);
    const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,  //
                                             'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    std::size_t i = 12;
    out += 16;
    for (; i + 28 <= n; i += 24, out += 32) {
        const __m256i v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i - 4)), spread);
        const __m256i high =
            _mm256_mulhi_epu16(_mm256_and_si256(v, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
        const __m256i low =
            _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(high, low);
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        range = _mm256_or_si256(
            range, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), values), _mm256_set1_epi8(13)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values));
    }
    return i;
}

#endif

std::atomic<int> vector_width_limit{32};

// The widest of the vector steps that this processor runs, within the
// limit tests may set; 0 for none.
int vector_width() {
#if defined(__x86_64__) || defined(__i386__)
    static const int supported = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx2")) {
            return 32;
        }
        return __builtin_cpu_supports("ssse3") ? 16 : 0;
    }();
    return std::min(supported, vector_width_limit.load(std::memory_order_relaxed));
#else
    return 0;
#endif
}

// Writes the base64 text of `n` bytes to `out` (base64_size(n) characters).
// Only the last call of a file may pass a length that is not a multiple of 3,
// so padding appears only at the end.
void encode_base64(const unsigned char* in, std::size_t n, char* out) {
#if defined(__x86_64__) || defined(__i386__)
    if (const int width = vector_width(); width >= 16) {
        const std::size_t done = width == 32 ? encode_base64_avx2(in, n, out) : encode_base64_ssse3(in, n, out);
        in += done;
        n -= done;
        out += done / 3 * 4;
    }
#endif
    std::size_t i = 0;
    // Twelve bytes at a time, as two six-byte halves; each eight-byte load
    // reads two bytes ahead, so the loop stops before the last eight.
    for (; i + 14 <= n; i += 12, out += 16) {
        store_six_bytes(load_big_endian_64(in + i), out);
        store_six_bytes(load_big_endian_64(in + i + 6), out + 8);
    }
    for (; i + 8 <= n; i += 6, out += 8) {
        store_six_bytes(load_big_endian_64(in + i), out);
    }
    for (; i + 3 <= n; i += 3, out += 4) {
        const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | unsigned(in[i + 2]);
        out[0] = BASE64_ALPHABET[v >> 18];
        out[1] = BASE64_ALPHABET[(v >> 12) & 63];
        out[2] = BASE64_ALPHABET[(v >> 6) & 63];
        out[3] = BASE64_ALPHABET[v & 63];
    }
    if (i < n) {
        const unsigned v = unsigned(in[i]) << 16 | (i + 1 < n ? unsigned(in[i + 1]) << 8 : 0u);
        out[0] = BASE64_ALPHABET[v >> 18];
        out[1] = BASE64_ALPHABET[(v >> 12) & 63];
        out[2] = i + 1 < n ? BASE64_ALPHABET[(v >> 6) & 63] : '=';
        out[3] = '=';
    }
}

// Opens a document file, turning the two failures callers tell apart into
// their types: nothing there, or something there that cannot be read.
platform::RegularFile open_file(const std::string& file_path) {
    try {
        if (file_path.empty()) {
            throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
        }
        return platform::RegularFile::open(to_path(file_path));
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::no_such_file_or_directory) {
            throw FileNotFoundError("File not found: " + file_path);
        }
        throw std::runtime_error(e.code().message() + ": " + file_path);
    }
}

std::string data_url_prefix(const std::string& file_path) {
    return "data:" + guess_mime_type(file_path).value_or("application/octet-stream") + ";base64,";
}

// Reads up to `n` bytes at `offset`, fewer only where the file ends.
std::size_t read_up_to(const platform::RegularFile& file, std::uint64_t offset, unsigned char* out, std::size_t n,
                       const std::string& path) {
    std::size_t filled = 0;
    while (filled < n) {
        std::size_t got = 0;
        try {
            got = file.read_at(offset + filled, out + filled, n - filled);
        } catch (const std::system_error& e) {
            throw std::runtime_error(e.code().message() + ": " + path);
        }
        if (got == 0) {
            break;
        }
        filled += got;
    }
    return filled;
}

}  // namespace

void limit_base64_vector_width(int bytes) {
    vector_width_limit = bytes;
}

std::optional<std::string> guess_mime_type(const std::string& file_name) {
    // The MIME globs are matched with Qt's regular expressions, whose JIT
    // stack is a thread_local that faults in the MinGW runtime when one of
    // our own threads (the notifier's, a test's) ends. Qt decides on the JIT
    // at its first pattern; main() switches it off before anything else, and
    // this covers callers that do not start in main (tests, tools).
    static const bool jit_off = qputenv("QT_ENABLE_REGEXP_JIT", QByteArray("0"));
    (void)jit_off;
    static const QMimeDatabase db;
    const QString name = QString::fromStdString(to_path(file_name).filename().string());
    const QMimeType type = db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        return std::nullopt;
    }
    return type.name().toStdString();
}

std::string file_to_base64_url(const std::string& file_path) {
    platform::RegularFile file = open_file(file_path);
    const std::string prefix = data_url_prefix(file_path);
    // One allocation of the exact size when the file keeps the size it had
    // when opened; a file that changes while it is read is encoded as read
    // (files such as those in /proc report no size at all).
    std::string url(prefix.size() + base64_size(file.size()), '\0');
    std::memcpy(url.data(), prefix.data(), prefix.size());
    std::size_t written = prefix.size();
    const auto encode = [&](const unsigned char* bytes, std::size_t n) {
        const std::size_t needed = written + base64_size(n);
        if (needed > url.size()) {
            url.resize(std::max(needed, url.size() + url.size() / 2));
        }
        encode_base64(bytes, n, url.data() + written);
        written += base64_size(n);
    };

    // Read in blocks of a multiple of 3 bytes and encode each straight into
    // the result: the file's bytes are never held whole next to their text.
    constexpr std::size_t block = DataUrlReader::BLOCK_BYTES;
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

DataUrlDocument::DataUrlDocument(platform::RegularFile file, std::string path, std::string prefix,
                                 platform::FileIdentity identity)
    : file_(std::move(file)), path_(std::move(path)), prefix_(std::move(prefix)), identity_(identity) {}

DataUrlDocument DataUrlDocument::open(const std::string& file_path) {
    platform::RegularFile file = open_file(file_path);
    platform::FileIdentity identity;
    try {
        identity = file.current_identity();
    } catch (const std::system_error& e) {
        throw std::runtime_error(e.code().message() + ": " + file_path);
    }
    return DataUrlDocument(std::move(file), file_path, data_url_prefix(file_path), identity);
}

void DataUrlDocument::fail_changed(const std::string& what) const {
    ++changes_;
    throw DocumentChangedError(what + ": " + path_);
}

void DataUrlDocument::check_unchanged() const {
    platform::FileIdentity now;
    try {
        now = file_.current_identity();
    } catch (const std::system_error& e) {
        throw std::runtime_error(e.code().message() + ": " + path_);
    }
    if (now != identity_) {
        fail_changed("the document was changed after it was opened");
    }
    if (platform::identity_at(to_path(path_)) != identity_) {
        fail_changed("the document was removed or replaced after it was opened");
    }
}

// BLAKE2b (libsodium's generic hash) over the file bytes in order, with how
// far it has got. A reading that goes back to the start (the HTTP client
// rewinds a body to send it again) starts it over.
struct DataUrlReader::Hash {
    crypto_generichash_state state;
    std::uint64_t hashed = 0;
    bool gap = false;  // bytes were skipped: this reading cannot be compared
    std::optional<DataUrlDocument::Digest> digest;

    Hash() {
        // Picks the fastest implementation for this processor; safe to call
        // from several threads and more than once.
        static const int ready = sodium_init();
        (void)ready;
        restart();
    }
    void restart() {
        crypto_generichash_init(&state, nullptr, 0, std::tuple_size_v<DataUrlDocument::Digest>);
        hashed = 0;
        gap = false;
        digest.reset();
    }
};

DataUrlReader::DataUrlReader(const DataUrlDocument& document)
    : document_(document), block_(std::make_unique<unsigned char[]>(BLOCK_BYTES)), hash_(std::make_unique<Hash>()) {}

DataUrlReader::~DataUrlReader() = default;

void DataUrlReader::hash_bytes(std::uint64_t offset, const unsigned char* bytes, std::size_t n) {
    Hash& h = *hash_;
    if (offset == 0) {
        h.restart();
    }
    if (offset > h.hashed) {
        h.gap = true;
        return;
    }
    const std::uint64_t end = offset + n;
    if (end > h.hashed) {
        const auto skip = static_cast<std::size_t>(h.hashed - offset);
        crypto_generichash_update(&h.state, bytes + skip, n - skip);
        h.hashed = end;
    }
}

void DataUrlReader::check_complete() {
    // The last bytes go out only if the file is still the one that was
    // opened, so a changed file never yields a whole-looking document.
    unsigned char probe;
    if (document_.file_.read_at(document_.file_size(), &probe, 1) != 0) {
        document_.fail_changed("the document grew while it was read");
    }
    document_.check_unchanged();
    Hash& h = *hash_;
    if (h.gap || h.hashed != document_.file_size()) {
        return;
    }
    if (!h.digest) {
        DataUrlDocument::Digest digest{};
        crypto_generichash_final(&h.state, digest.data(), digest.size());
        h.digest = digest;
    }
    if (!document_.first_digest_) {
        document_.first_digest_ = h.digest;
    } else if (*document_.first_digest_ != *h.digest) {
        document_.fail_changed("document changed during sending");
    }
}

std::size_t DataUrlReader::encode_groups(std::uint64_t first, std::size_t groups, char* out) {
    const std::uint64_t size = document_.file_size();
    const std::uint64_t offset = first * 3;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t{groups} * 3, size - offset));
    if (offset == 0) {
        document_.check_unchanged();
    }
    if (read_up_to(document_.file_, offset, block_.get(), n, document_.path_) < n) {
        document_.fail_changed("the document became shorter while it was read");
    }
    hash_bytes(offset, block_.get(), n);
    if (offset + n == size) {
        check_complete();
    }
    encode_base64(block_.get(), n, out);
    return static_cast<std::size_t>(base64_size(n));
}

std::size_t DataUrlReader::read(std::uint64_t offset, char* out, std::size_t n) {
    const std::string& prefix = document_.prefix_;
    const std::uint64_t total = document_.data_url_size();
    if (offset >= total) {
        return 0;
    }
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, total - offset));
    std::size_t written = 0;
    if (offset < prefix.size()) {
        written = std::min(n, static_cast<std::size_t>(prefix.size() - offset));
        std::memcpy(out, prefix.data() + offset, written);
        if (document_.file_size() == 0 && offset + written == total) {
            check_complete();
        }
    }
    const std::uint64_t groups_total = base64_size(document_.file_size()) / 4;
    while (written < n) {
        const std::uint64_t at = offset + written - prefix.size();
        const std::uint64_t group = at / 4;
        const std::size_t room = n - written;
        if (at % 4 == 0 && room >= 4) {
            // Whole groups straight into the caller's buffer.
            const auto groups =
                static_cast<std::size_t>(std::min<std::uint64_t>({room / 4, BLOCK_BYTES / 3, groups_total - group}));
            written += encode_groups(group, groups, out + written);
            continue;
        }
        // A group cut by the caller's offset or room: encode it aside and
        // copy the part asked for.
        char one[4];
        encode_groups(group, 1, one);
        const auto skip = static_cast<std::size_t>(at % 4);
        const std::size_t part = std::min(room, 4 - skip);
        std::memcpy(out + written, one + skip, part);
        written += part;
    }
    return written;
}

}  // namespace brenvik
