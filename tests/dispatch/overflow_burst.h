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

}  // namespace brenvik::testing
