/*
 * Moves lines from the shared log queue into a list of its own, which the searches then read. Each
 * query drains the queue first, so it sees what was logged up to that moment, and indexes stay
 * valid because lines are only appended. Draining takes lines away from any other reader of the
 * queue.
 */
#include "tests/support/log_capture.h"

#include "app/base/log.h"

#include <chrono>
#include <thread>

namespace brenvik::testing {

LogCapture::LogCapture() {
    while (log::log_q().get_nowait()) {
    }
}

void LogCapture::drain() {
    while (auto line = log::log_q().get_nowait()) {
        lines_.push_back(std::move(*line));
    }
}

const std::vector<std::string>& LogCapture::lines() {
    drain();
    return lines_;
}

bool LogCapture::contains(const std::string& line) { return index_of(line) >= 0; }

bool LogCapture::contains_prefix(const std::string& prefix) {
    for (const auto& l : lines()) {
        if (l.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

int LogCapture::index_of(const std::string& line) {
    const auto& all = lines();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == line) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool LogCapture::wait_for_prefix(const std::string& prefix, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (contains_prefix(prefix)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look catches a line that arrived during the final sleep, and makes a zero timeout
    // still check once.
    return contains_prefix(prefix);
}

}  // namespace brenvik::testing
