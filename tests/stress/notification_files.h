// Notification files for the stress tests: created and written in one call,
// as an exporter writes them, with a recipient number that carries the
// file's number.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace brenvik::testing {

// Creates the file with its whole content at once, as an exporter's finished
// file appears: the bytes go into a scratch file beside the watched folder
// (same file system) which is then hard-linked into it, so the handler's
// short pause can never read a half-written file however loaded the machine.
inline void create_whole(const std::filesystem::path& path, const std::string& content) {
    std::string scratch = (path.parent_path().parent_path() / ".scratch-XXXXXX").string();
    const int fd = ::mkstemp(scratch.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create a scratch file for " + path.string());
    }
    const bool whole = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ::close(fd);
    const bool linked = whole && ::link(scratch.c_str(), path.c_str()) == 0;
    ::unlink(scratch.c_str());
    if (!linked) {
        throw std::runtime_error("cannot create " + path.string());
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
