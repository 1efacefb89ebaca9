// The outbox's schedule: how long a recipient whose send surely did not go
// out waits before each retry, and when retrying ends.
#pragma once

#include <cstdint>

namespace brenvik::history {

inline constexpr std::int64_t MINUTE_MS = 60 * 1000;
// Retrying ends when the next try would come later than this after the
// first failure; the row then stays failed, "gave up after 24 h".
inline constexpr std::int64_t GIVE_UP_AFTER_MS = 24 * 60 * MINUTE_MS;
inline constexpr char GAVE_UP[] = "gave up after 24 h";

// The wait before the next try, after `tries_done` retries: 1, 2, 5, 10 and
// 30 minutes, then an hour each.
std::int64_t retry_delay_ms(int tries_done);

}  // namespace brenvik::history
