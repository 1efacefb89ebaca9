// Linux single-instance guard: an abstract Unix socket whose name is derived
// from the data folder. The kernel frees the name when the process ends, even
// after a crash, and it needs no file permissions, so the guard is shared by
// every user of the machine for the machine-wide data folder, while two test
// runs with their own ALLUSERSPROFILE never collide.
#include "platform/instance_guard.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace brenvik::platform {
namespace {

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string guard_name(const std::filesystem::path& data_folder) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(data_folder, ec);
    if (ec) {
        canonical = data_folder;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(canonical.string())));
    return std::string("brenvik-instance-") + hex;
}

}  // namespace

bool acquire_instance_guard(const std::filesystem::path& data_folder) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return true;  // no guard could be created: carry on as the only instance
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = guard_name(data_folder);
    // Abstract namespace: the name starts with a NUL byte.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        return true;  // the descriptor stays open until the process ends
    }
    const int bind_error = errno;
    ::close(fd);
    return bind_error != EADDRINUSE;
}

}  // namespace brenvik::platform
