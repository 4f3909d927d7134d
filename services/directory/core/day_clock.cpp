/*
 * Gives the fixed day if set, else the system clock floored to whole UTC days.
 */
#include "services/directory/core/day_clock.hpp"

#include <chrono>

namespace hushbox::services {

std::int64_t DayClock::today() const {
    if (fixed_day_) return *fixed_day_;
    return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()).time_since_epoch().count();
}

}  // namespace hushbox::services
