// inotify's queue holds max_queued_events events, whatever their names.
#include "tests/dispatch/overflow_burst.h"

#include <fstream>

namespace brenvik::testing {

OverflowBurst burst_that_overflows() {
    int limit = 16384;
    if (std::ifstream in("/proc/sys/fs/inotify/max_queued_events"); in) {
        in >> limit;
    }
    return {limit + 100, 0};
}

}  // namespace brenvik::testing
