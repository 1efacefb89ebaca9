// Notification files for the stress tests: created and written in one call,
// as an exporter writes them, with a recipient number that carries the
// file's number.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace brenvik::testing {

// Creates the file and writes it whole in one call, so the handler's short
// pause is ample for it.
inline void create_whole(const std::filesystem::path& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path.string());
    }
    const bool whole = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    if (!whole) {
        throw std::runtime_error("short write to " + path.string());
    }
}

// 98765 followed by `k` in five digits.
inline std::string mobile_of(int k) {
    char digits[11];
    std::snprintf(digits, sizeof digits, "98765%05d", k);
    return digits;
}

inline std::string text_notification(int k, const std::string& text) {
    return "<r><MOBILE>" + mobile_of(k) + "</MOBILE><TEXT>" + text + "</TEXT></r>";
}

}  // namespace brenvik::testing
