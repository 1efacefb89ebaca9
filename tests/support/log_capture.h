// Collects what reaches the log queue during a test.
#pragma once

#include <string>
#include <vector>

namespace brenvik::testing {

class LogCapture {
public:
    LogCapture();  // drops what was queued before
    // Everything queued since construction (or the last call), in order.
    const std::vector<std::string>& lines();
    bool contains(const std::string& line);
    bool contains_prefix(const std::string& prefix);
    // Index of the first line equal to `line`, or -1.
    int index_of(const std::string& line);
    // Waits up to `timeout_ms` for a line starting with `prefix`.
    bool wait_for_prefix(const std::string& prefix, int timeout_ms = 5000);

private:
    void drain();
    std::vector<std::string> lines_;
};

}  // namespace brenvik::testing
