// Captures the stdout notices (print_notice) for its lifetime, from any thread.
#pragma once

#include "util/stdout_notice.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik::testing {

class NoticeCapture {
public:
    NoticeCapture();
    ~NoticeCapture();
    NoticeCapture(const NoticeCapture&) = delete;
    NoticeCapture& operator=(const NoticeCapture&) = delete;

    std::vector<std::string> lines() const;
    // Lines that begin with `prefix`.
    std::size_t count(std::string_view prefix) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    NoticeSink previous_;
};

}  // namespace brenvik::testing
