#pragma once
// When a planned collection of the pages' script heap is due, from what the pages did.
#include <algorithm>
#include <cstdint>

namespace shell::gtk {

struct CollectionTiming {
    // Microseconds on the monotonic clock.
    std::int64_t burst_started = 0;
    std::int64_t last_activity = 0;
    std::int64_t quiet_us = 0;
    std::int64_t busiest_us = 0;
};

// Microseconds until the collection is due, 0 when it is: the pages have been quiet for
// `quiet_us` since their last message, or a burst has gone on for `busiest_us`.
inline std::int64_t microseconds_until_due(const CollectionTiming& timing, std::int64_t now) {
    const std::int64_t due = std::min(timing.last_activity + timing.quiet_us, timing.burst_started + timing.busiest_us);
    return std::max<std::int64_t>(0, due - now);
}

}  // namespace shell::gtk
