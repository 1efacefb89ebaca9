// The minisign signature check on arbitrary signature bytes, optionally
// followed by a NUL and the text of the public key to accept (the seed
// publisher key otherwise). A forged signature is never accepted; the seed
// signatures always are.
#include "platform/signature_check.h"

#include <unistd.h>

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
    if (keys.front().find(publisher_key) == std::string::npos) {
        std::abort();
    }
    bool genuine = false;
    for (const auto& seed : seeds) {
        genuine = genuine || (signature.find(seed.signature_line) != std::string_view::npos &&
                              signature.find(seed.trusted_line) != std::string_view::npos);
    }
    if (!genuine) {
        std::abort();
    }
    return 0;
}
