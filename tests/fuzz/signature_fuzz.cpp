// The minisign signature check on arbitrary signature bytes, optionally
// followed by a NUL and the text of the public key to accept (the seed
// publisher key otherwise). A forged signature is never accepted; the seed
// signatures always are. The key id in a key or signature line is only a
// hint that names the key (no signature covers it), so an accepted input may
// carry another one: what must be genuine is the Ed25519 key, the signature
// bytes and the trusted comment.
#include "platform/signature_check.h"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view signed_file_content = "Brenvik installer fuzz seed\n";

constexpr std::string_view publisher_key = "RWSpXvNuUcRJBN+LKn8D2LCUFdZwJfrsxfckwDwkbhw3BbF/TiTPbeO9";

struct Seed {
    std::string_view text;
    std::string_view signature_line;
    std::string_view trusted_line;
};

constexpr Seed seeds[] = {
    {"untrusted comment: signature from minisign secret key\n"
     "RUSpXvNuUcRJBIiImR6y/XMDJOZWOvXTqyd1qZAmzUFFL9SEd/r3D+JdYaHphVOfa6VBYzLwD0jTqU/DKWpU3qVRsVgT7bnjLgc=\n"
     "trusted comment: brenvik 7.2 installer\n"
     "nEFSoNfqQosCOiSbc9H9ltdLVb4hLiykjq7Iv9UZADltOAd9mkTpgNO18XObwaqvReEnkjXX6/gEVk+Snj4IBQ==\n",
     "RUSpXvNuUcRJBIiImR6y/XMDJOZWOvXTqyd1qZAmzUFFL9SEd/r3D+JdYaHphVOfa6VBYzLwD0jTqU/DKWpU3qVRsVgT7bnjLgc=",
     "trusted comment: brenvik 7.2 installer"},
    {"untrusted comment: signature from minisign secret key\n"
     "RWSpXvNuUcRJBLjFpij0N26yHIosUUfu9cOpgHaabn/JGqQ41dnlBWftVPvZVv3qbmnm9ODrQ5wh2bjGXnGshG1tO9F/19o54wE=\n"
     "trusted comment: legacy\n"
     "LDrS62m9qIxaD2fKfNccQHpuE090kX54IKTsmupXwsLFoJg0X7u+GRydLu8s+TyOqkgvbIK0wX92iILuyTtXDQ==\n",
     "RWSpXvNuUcRJBLjFpij0N26yHIosUUfu9cOpgHaabn/JGqQ41dnlBWftVPvZVv3qbmnm9ODrQ5wh2bjGXnGshG1tO9F/19o54wE=",
     "trusted comment: legacy"},
};

std::filesystem::path signed_file;

void write_signed_file() {
    char name[] = "/dev/shm/brenvik-signature-fuzz-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0 || ::write(fd, signed_file_content.data(), signed_file_content.size()) !=
                      static_cast<ssize_t>(signed_file_content.size())) {
        std::abort();
    }
    ::close(fd);
    signed_file = name;
    std::atexit([] { std::filesystem::remove(signed_file); });
}

std::optional<std::string> decode_base64(std::string_view text) {
    const bool alphabet = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=';
    });
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    if (!alphabet || sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                                       text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= text.size();) {
        const auto end = std::min(text.find('\n', start), text.size());
        auto line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// What follows the two algorithm bytes and the eight key id bytes of a
// decoded key (32 bytes) or signature (64 bytes) line.
std::optional<std::string> material(std::string_view line, std::size_t size) {
    const auto raw = decode_base64(line);
    if (!raw || raw->size() != 10 + size || raw->at(0) != 'E' || (raw->at(1) != 'd' && raw->at(1) != 'D')) {
        return std::nullopt;
    }
    return raw->substr(10);
}

bool has_line(std::string_view text, std::size_t size, const std::string& wanted) {
    const auto lines = lines_of(text);
    return std::any_of(lines.begin(), lines.end(), [&](std::string_view line) { return material(line, size) == wanted; });
}

bool has_exact_line(std::string_view text, std::string_view wanted) {
    const auto lines = lines_of(text);
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

bool accepted(std::string_view signature, const std::vector<std::string>& keys) {
    return brenvik::platform::verify_publisher_signature(signed_file, std::string(signature), keys).accepted;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    write_signed_file();
    for (const auto& seed : seeds) {
        if (!accepted(seed.text, {std::string(publisher_key)})) {
            std::abort();
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto nul = input.find('\0');
    const std::string_view signature = input.substr(0, nul);
    std::vector<std::string> keys = {std::string(publisher_key)};
    if (nul != std::string_view::npos) {
        keys = {std::string(input.substr(nul + 1))};
    }
    if (!accepted(signature, keys)) {
        return 0;
    }
    // Only a true signature by the seed key over the seed file can pass.
    if (!has_line(keys.front(), 32, *material(publisher_key, 32))) {
        std::abort();
    }
    bool genuine = false;
    for (const auto& seed : seeds) {
        genuine = genuine || (has_line(signature, 64, *material(seed.signature_line, 64)) &&
                              has_exact_line(signature, seed.trusted_line));
    }
    if (!genuine) {
        std::abort();
    }
    return 0;
}
