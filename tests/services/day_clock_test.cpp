// The day keys' clock: the system's UTC day unless a day was fixed at start.
#include <gtest/gtest.h>

#include <chrono>

#include "services/directory/core/day_clock.hpp"
#include "services/directory/core/day_key.hpp"

namespace hushbox::services {
namespace {

std::int64_t system_day() {
    return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()).time_since_epoch().count();
}

TEST(DayClock, FollowsTheSystemClockUnlessADayIsFixed) {
    // Read between two readings of the system clock, so that a run across midnight passes too.
    const std::int64_t before = system_day();
    const std::int64_t today = DayClock().today();
    const std::int64_t after = system_day();
    EXPECT_LE(before, today);
    EXPECT_LE(today, after);

    for (const char* fixed : {"1970-01-01", "2024-02-29", "2099-12-31"}) {
        SCOPED_TRACE(fixed);
        const auto day = parse_day(fixed);
        ASSERT_TRUE(day);
        EXPECT_EQ(DayClock(*day).today(), *day);
    }
}

}  // namespace
}  // namespace hushbox::services
