// inotify's queue holds max_queued_events events, whatever their names.
#include "tests/dispatch/overflow_burst.h"

#include <algorithm>
#include <fstream>

namespace brenvik::testing {

OverflowBurst burst_that_overflows() {
    int limit = 16384;
    if (std::ifstream in("/proc/sys/fs/inotify/max_queued_events"); in) {
        in >> limit;
    }
    return {limit + 100, 0};
}

int rescan_burst_size() {
    return std::max(20000, burst_that_overflows().entries);
}

}  // namespace brenvik::testing
