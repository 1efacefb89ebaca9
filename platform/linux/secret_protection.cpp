/*
 * Seals a secret into printable text and opens it again, under a key derived from this machine's
 * identity and not stored by this code. Both directions derive the key afresh by hashing the first
 * identity source that yields text, so a sealed secret opens only where the same identity is read.
 * The sealed form is a fixed prefix followed by the base64 of nonce, ciphertext and tag. The list
 * of identity sources is shared by all threads and guarded by one mutex.
 */
#include "platform/secret_protection.h"

#include "util/text.h"

#include <sodium.h>

#include <array>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace brenvik::platform {
namespace {

// Serves as the key of the keyed hash in machine_key(), so the same machine id hashed for another
// purpose gives an unrelated value. Changing one character makes every secret sealed earlier
// unreadable. libsodium takes at most 64 bytes here; this text has 42.
constexpr std::string_view KEY_CONTEXT = "Brenvik config.json API key, machine scope";

using Key = std::array<unsigned char, crypto_aead_xchacha20poly1305_ietf_KEYBYTES>;

std::mutex& sources_mutex() {
    static std::mutex m;
    return m;
}

// Returns a reference without locking, so the caller must hold sources_mutex() for as long as it
// uses the list.
std::vector<std::filesystem::path>& sources_override() {
    static std::vector<std::filesystem::path> sources;
    return sources;
}

std::vector<std::filesystem::path> machine_id_sources() {
    std::lock_guard lock(sources_mutex());
    if (!sources_override().empty()) {
        return sources_override();
    }
    return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

// A source that is missing, unreadable or blank passes the turn to the next. The order matters: if
// an earlier source gains content later, the key changes with it.
std::optional<std::string> machine_id() {
    for (const auto& source : machine_id_sources()) {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            continue;
        }
        std::string id = text::trim(std::string(std::istreambuf_iterator<char>(in), {}));
        if (!id.empty()) {
            return id;
        }
    }
    return std::nullopt;
}

void ensure_sodium() {
    // The static keeps the first result, so a failure throws on every later call too.
    // sodium_init() returns 1 when already initialised, hence the test for negative values only.
    static const int result = sodium_init();
    if (result < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

std::optional<Key> machine_key() {
    const auto id = machine_id();
    if (!id) {
        return std::nullopt;
    }
    Key key{};
    crypto_generichash(key.data(), key.size(), reinterpret_cast<const unsigned char*>(id->data()), id->size(),
                       reinterpret_cast<const unsigned char*>(KEY_CONTEXT.data()), KEY_CONTEXT.size());
    return key;
}

const unsigned char* prefix_bytes() {
    return reinterpret_cast<const unsigned char*>(PROTECTED_SECRET_PREFIX.data());
}

}  // namespace

std::string protect_secret(std::string_view clear) {
    ensure_sodium();
    auto key = machine_key();
    if (!key) {
        throw std::runtime_error("this machine has no identity (/etc/machine-id) to protect the API key with");
    }
    constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    // Nonce, ciphertext and tag in one buffer: a 40-byte secret takes 24 + 40 + 16 = 80 bytes.
    std::string sealed(nonce_size + clear.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    // A fresh nonce for each call; sealing the same secret twice gives different text.
    randombytes_buf(out, nonce_size);
    unsigned long long sealed_size = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        out + nonce_size, &sealed_size, reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
        prefix_bytes(), PROTECTED_SECRET_PREFIX.size(), nullptr, out, key->data());
    sodium_memzero(key->data(), key->size());
    sealed.resize(nonce_size + sealed_size);

    // The macro counts the terminating NUL: 80 sealed bytes need 108 characters plus one.
    std::string encoded(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), out, sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.size() - 1);  // the terminating NUL
    return std::string(PROTECTED_SECRET_PREFIX) + encoded;
}

std::optional<std::string> unprotect_secret(std::string_view protected_text) {
    if (!protected_text.starts_with(PROTECTED_SECRET_PREFIX)) {
        return std::nullopt;  // the Windows form, or not protected at all
    }
    ensure_sodium();
    const std::string_view encoded = protected_text.substr(PROTECTED_SECRET_PREFIX.size());
    std::string sealed(encoded.size(), '\0');
    std::size_t sealed_size = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(sealed.data()), sealed.size(), encoded.data(),
                          encoded.size(), nullptr, &sealed_size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    // Without this check the subtraction that sizes `clear` would wrap around. Exactly 40 bytes is
    // valid and stands for an empty secret.
    if (sealed_size < nonce_size + crypto_aead_xchacha20poly1305_ietf_ABYTES) {
        return std::nullopt;
    }
    auto key = machine_key();
    if (!key) {
        return std::nullopt;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string clear(sealed_size - nonce_size - crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long clear_size = 0;
    const int result = crypto_aead_xchacha20poly1305_ietf_decrypt(
        reinterpret_cast<unsigned char*>(clear.data()), &clear_size, nullptr, in + nonce_size, sealed_size - nonce_size,
        prefix_bytes(), PROTECTED_SECRET_PREFIX.size(), in, key->data());
    sodium_memzero(key->data(), key->size());
    // The tag fails for another machine's key and for altered text alike; the caller cannot tell
    // these apart.
    if (result != 0) {
        return std::nullopt;
    }
    clear.resize(clear_size);
    return clear;
}

// An empty list brings the default sources back. The key is not cached, so the next call already
// uses the new list.
void set_machine_id_sources(std::vector<std::filesystem::path> sources) {
    std::lock_guard lock(sources_mutex());
    sources_override() = std::move(sources);
}

}  // namespace brenvik::platform
