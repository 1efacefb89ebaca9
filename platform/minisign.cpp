// Publisher signatures in minisign's format, checked with libsodium.
//
// A public key is the base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key.
// A signature file has four lines: an untrusted comment, the base64 of
// algorithm (2 bytes) + key id + 64-byte signature, "trusted comment: " and
// its text, and the base64 of the global signature over signature + text.
// Algorithm "ED" signs the BLAKE2b-512 hash of the file, "Ed" (legacy) the
// file itself.
#include "platform/minisign.h"

#include <sodium.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

namespace brenvik::minisign {
namespace {

constexpr std::size_t key_id_size = 8;
constexpr std::string_view untrusted_prefix = "untrusted comment:";
// The space at the end is part of the prefix, so the comment text starts right after it; a line
// without that space is refused.
constexpr std::string_view trusted_prefix = "trusted comment: ";

struct PublicKey {
    // Tells which accepted key a signature names. It is compared as raw bytes and proves nothing
    // by itself.
    std::array<unsigned char, key_id_size> key_id{};
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    std::string algorithm;  // "ED" or "Ed"
    std::array<unsigned char, key_id_size> key_id{};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    // Covers the signature bytes followed by the trusted comment, which ties the comment to this
    // one signature.
    std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// Checks the alphabet only: "=" passes at any position and so does empty text. Padding and length
// are left to the decoder.
bool is_base64_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=';
    });
}

// libsodium's decoder reads any byte with the high bit set as "/", so the
// alphabet is checked first.
std::optional<std::string> decode_base64(std::string_view text) {
    if (!is_base64_text(text)) {
        return std::nullopt;
    }
    // Decoded data is never longer than its base64, so the text's size is enough; the real length
    // is set afterwards.
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The lines are views into `text`, which must outlive them. Empty lines inside are kept and those
// at the end dropped: "a\r\n\nb\n\n" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        // The last line may lack a newline. Going on would add 1 to npos, which wraps to 0, and
        // the loop would never end.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// Accepts the bare base64 line or a whole public key file.
std::optional<PublicKey> parse_public_key(std::string_view text) {
    std::string_view line;
    for (auto candidate : split_lines(text)) {
        if (!candidate.empty() && !candidate.starts_with(untrusted_prefix)) {
            // The last line that is neither empty nor a comment wins. If there is none, `line`
            // stays empty and fails the size check below.
            line = candidate;
        }
    }
    const auto raw = decode_base64(line);
    // 2 + 8 + 32 = 42 bytes exactly, so both copies below stay within `raw`.
    if (!raw || raw->size() != 2 + key_id_size + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0) {
        return std::nullopt;
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, key_id_size);
    std::memcpy(key.key.data(), raw->data() + 2 + key_id_size, crypto_sign_PUBLICKEYBYTES);
    return key;
}

// Takes the text apart without verifying anything; a result means only that the layout is right.
std::optional<Signature> parse_signature(std::string_view text) {
    const auto lines = split_lines(text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
        return std::nullopt;
    }
    const auto raw = decode_base64(lines[1]);
    const auto global = decode_base64(lines[3]);
    // The second line must decode to 2 + 8 + 64 = 74 bytes and the fourth to 64.
    if (!raw || raw->size() != 2 + key_id_size + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES) {
        return std::nullopt;
    }
    Signature sig;
    sig.algorithm = raw->substr(0, 2);
    // verify() treats whatever is not "ED" as the legacy form, so other algorithms have to be
    // turned away here.
    if (sig.algorithm != "ED" && sig.algorithm != "Ed") {
        return std::nullopt;
    }
    std::memcpy(sig.key_id.data(), raw->data() + 2, key_id_size);
    std::memcpy(sig.signature.data(), raw->data() + 2 + key_id_size, crypto_sign_BYTES);
    // Stored without the prefix and without a carriage return at the line's end, since the global
    // signature is checked over exactly these bytes.
    sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    std::memcpy(sig.global_signature.data(), global->data(), crypto_sign_BYTES);
    return sig;
}

// The file's BLAKE2b-512 hash, read in pieces so the file is never held whole.
std::optional<std::array<unsigned char, crypto_generichash_BYTES_MAX>> hash_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::array<char, 65536> buffer;
    // The last read usually comes up short and sets the fail bit, but gcount() still tells how
    // much arrived, so those bytes are hashed before the loop ends. A file of 70000 bytes gives
    // 65536 and then 4464.
    while (in) {
        in.read(buffer.data(), buffer.size());
        const auto got = in.gcount();
        if (got > 0) {
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                      static_cast<unsigned long long>(got));
        }
    }
    // Reaching the end sets eof and fail as well; only bad() marks a read error, and a digest of
    // half a file must not be returned.
    if (in.bad()) {
        return std::nullopt;
    }
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return digest;
}

// The legacy form signs the whole file; it is mapped rather than read.
std::optional<bool> verify_legacy(const std::filesystem::path& file, const Signature& sig, const PublicKey& key) {
    QFile in(QString::fromStdU16String(file.u16string()));
    if (!in.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(in.size());
    // Zero bytes cannot be mapped, so an empty file is checked as an empty message behind a
    // non-null pointer.
    const unsigned char* data = reinterpret_cast<const unsigned char*>("");
    if (size > 0) {
        data = in.map(0, in.size());
        if (data == nullptr) {
            return std::nullopt;
        }
    }
    // The mapping lasts only as long as `in`, so the check has to finish before this function
    // returns. False means a mismatch; nullopt, above, means the file could not be read.
    return crypto_sign_verify_detached(sig.signature.data(), data, size, key.key.data()) == 0;
}

}  // namespace

// Goes from the cheap checks to the costly one: the signature's layout, then the key, then the
// file, and last the trusted comment. The first failure decides the reason.
Verdict verify(const std::filesystem::path& file, const std::string& signature,
               const std::vector<std::string>& accepted_keys) {
    if (sodium_init() < 0) {
        return {false, "the signature library could not be initialised"};
    }
    const auto sig = parse_signature(signature);
    if (!sig) {
        return {false, "the signature is malformed"};
    }
    std::optional<PublicKey> key;
    for (const auto& text : accepted_keys) {
        auto candidate = parse_public_key(text);
        // An accepted key that does not parse is skipped and does not fail the check. The first
        // key with the signature's id is used; a later one with the same id is not tried.
        if (candidate && candidate->key_id == sig->key_id) {
            key = candidate;
            break;
        }
    }
    if (!key) {
        return {false, "the signature is not from an accepted publisher"};
    }

    // Three outcomes: empty for a file that could not be read, otherwise whether the signature
    // fits.
    std::optional<bool> file_ok;
    if (sig->algorithm == "ED") {
        if (const auto digest = hash_file(file)) {
            // In this form the signed message is the 64-byte digest itself, not the file's
            // content.
            file_ok = crypto_sign_verify_detached(sig->signature.data(), digest->data(), digest->size(),
                                                  key->key.data()) == 0;
        }
    } else {
        file_ok = verify_legacy(file, *sig, *key);
    }
    if (!file_ok) {
        return {false, "the signed file could not be read"};
    }
    if (!*file_ok) {
        return {false, "the signature does not match the file"};
    }

    // Built with an explicit length because the raw signature may contain zero bytes. The
    // signature comes first, then the comment; the other order would not verify.
    std::string global_message(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
    global_message += sig->trusted_comment;
    if (crypto_sign_verify_detached(sig->global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key->key.data()) != 0) {
        return {false, "the signature's trusted comment does not match"};
    }
    return {true, {}};
}

}  // namespace brenvik::minisign
