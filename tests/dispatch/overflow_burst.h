// How many new entries, made while the notifier's dispatch thread is busy,
// overflow what the system keeps for it meanwhile, per platform: the folder
// watcher's lost-events case makes that many.
#pragma once

#include <cstddef>

namespace brenvik::testing {

struct OverflowBurst {
    int entries;
    std::size_t name_length;  // names padded to this many characters
};

OverflowBurst burst_that_overflows();

// How many files the overflow rescan case writes in its burst: at least
// 20,000 where files are made quickly (Linux), the burst above elsewhere.
int rescan_burst_size();

}  // namespace brenvik::testing
