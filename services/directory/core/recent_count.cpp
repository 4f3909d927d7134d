/*
 * Counts go into a ring of slots picked by the second modulo 60, each stamped with its second. A
 * stale slot is reset only when a new event lands on it, so reading must skip old stamps itself.
 */
#include "services/directory/core/recent_count.hpp"

namespace hushbox::services {

std::int64_t RecentCount::second_of(Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

void RecentCount::add(std::uint64_t events, Clock::time_point now) {
    const std::int64_t second = second_of(now);
    std::lock_guard guard(mutex_);
    Bucket& bucket = buckets_[static_cast<std::size_t>(second) % kBuckets];
    if (bucket.second != second) bucket = {second, 0};
    bucket.events += events;
}

std::uint64_t RecentCount::last_minute(Clock::time_point now) const {
    const std::int64_t second = second_of(now);
    std::lock_guard guard(mutex_);
    std::uint64_t total = 0;
    for (const Bucket& bucket : buckets_) {
        // At second 100 the stamps 41 to 100 count, while 40 is a full minute old and drops out.
        if (bucket.second >= 0 && second - bucket.second < static_cast<std::int64_t>(kBuckets)) total += bucket.events;
    }
    return total;
}

}  // namespace hushbox::services
