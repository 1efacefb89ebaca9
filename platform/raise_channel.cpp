// What both systems' raise doors share.
#include "platform/raise_channel.h"

#include <cstdint>
#include <cstdio>

namespace brenvik::platform {

std::string stable_hash_hex(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Taken as unsigned: a negative char would sign-extend and flip the hash's upper bits too.
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    // Sixteen digits, zero-padded, and the terminating null.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return out;
}

}  // namespace brenvik::platform
