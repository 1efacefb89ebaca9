#include "tests/update/minisign_keys.h"

#include "tests/support/temp_dir.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

// No minisign command runs under Wine: the key pairs and signatures are made
// here with libsodium in minisign's own formats, as the command writes them.
// The secret key file holds the key id and the Ed25519 secret key, raw.
namespace brenvik::testing {
namespace {

constexpr std::size_t KEY_ID_BYTES = 8;

std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string detached_signature(const std::string& message, const std::string& secret_key) {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         reinterpret_cast<const unsigned char*>(secret_key.data()));
    return std::string(reinterpret_cast<const char*>(sig.data()), sig.size());
}

void ensure_sodium() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

}  // namespace

MinisignKey::MinisignKey(const std::filesystem::path& dir, const std::string& name) {
    ensure_sodium();
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    std::array<unsigned char, KEY_ID_BYTES> key_id{};
    randombytes_buf(key_id.data(), key_id.size());
    const std::string id(reinterpret_cast<const char*>(key_id.data()), key_id.size());

    std::uint64_t id_number = 0;  // minisign prints the id as a little-endian number
    for (std::size_t i = KEY_ID_BYTES; i-- > 0;) {
        id_number = (id_number << 8) | key_id[i];
    }
    char id_hex[17];
    std::snprintf(id_hex, sizeof id_hex, "%016llX", static_cast<unsigned long long>(id_number));

    public_line_ = base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk.data()), pk.size()));
    public_file_ = "untrusted comment: minisign public key " + std::string(id_hex) + "\n" + public_line_ + "\n";
    write_file(dir / (name + ".pub"), public_file_);
    secret_ = dir / (name + ".key");
    write_file(secret_, id + std::string(reinterpret_cast<const char*>(sk.data()), sk.size()));
}

std::string MinisignKey::sign(const std::filesystem::path& file, bool legacy,
                              const std::string& trusted_comment) const {
    ensure_sodium();
    const std::string stored = read_file(secret_);
    if (stored.size() != KEY_ID_BYTES + crypto_sign_SECRETKEYBYTES) {
        throw std::runtime_error("not a test secret key: " + secret_.string());
    }
    const std::string id = stored.substr(0, KEY_ID_BYTES);
    const std::string secret_key = stored.substr(KEY_ID_BYTES);
    const std::string content = read_file(file);

    // "ED": Ed25519 over the file's BLAKE2b-512 hash; legacy "Ed": over the file.
    std::string signed_message = content;
    if (!legacy) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(content.data()),
                           content.size(), nullptr, 0);
        signed_message.assign(reinterpret_cast<const char*>(hash.data()), hash.size());
    }
    const std::string signature = detached_signature(signed_message, secret_key);
    // The global signature covers the signature and the trusted comment.
    const std::string global = detached_signature(signature + trusted_comment, secret_key);
    return "untrusted comment: signature from minisign secret key\n" +
           base64(std::string(legacy ? "Ed" : "ED") + id + signature) + "\ntrusted comment: " + trusted_comment + "\n" +
           base64(global) + "\n";
}

}  // namespace brenvik::testing
