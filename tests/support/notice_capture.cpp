/*
 * Swaps in a notice sink that appends to a list, and puts the previous sink back at the end.
 * Nested captures must therefore end in reverse order. The mutex guards the list because notices
 * may come from other threads while a test reads it.
 */
#include "tests/support/notice_capture.h"

#include <algorithm>

namespace brenvik::testing {

NoticeCapture::NoticeCapture() {
    previous_ = set_notice_sink([this](const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    });
}

NoticeCapture::~NoticeCapture() {
    set_notice_sink(std::move(previous_));
}

std::vector<std::string> NoticeCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::size_t NoticeCapture::count(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

void NoticeCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace brenvik::testing
