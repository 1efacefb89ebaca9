/*
 * Turns a retry count into a wait; counts outside 0 to 4, negative ones included, get an hour.
 */
#include "app/history/outbox.h"

namespace brenvik::history {

std::int64_t retry_delay_ms(int tries_done) {
    static constexpr std::int64_t FIRST[] = {1, 2, 5, 10, 30};
    if (tries_done >= 0 && tries_done < 5) {
        return FIRST[tries_done] * MINUTE_MS;
    }
    return 60 * MINUTE_MS;
}

}  // namespace brenvik::history
