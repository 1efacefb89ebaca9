// ReadDirectoryChangesW keeps one buffer of the notifier's size (64 KiB) of
// records, 12 bytes and the name in UTF-16 each: a thousand names of 100
// characters are three times that. (inotify's burst of some 16,000 files took
// 70 to 90 s to write under Wine.)
#include "tests/dispatch/overflow_burst.h"

namespace brenvik::testing {

OverflowBurst burst_that_overflows() {
    constexpr std::size_t kName = 100;
    constexpr std::size_t kRecord = 12 + 2 * kName;
    return {static_cast<int>(3 * 64 * 1024 / kRecord), kName};
}

int rescan_burst_size() {
    return burst_that_overflows().entries;
}

}  // namespace brenvik::testing
