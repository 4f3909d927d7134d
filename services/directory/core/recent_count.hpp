#pragma once
// How many events happened in the last minute, counted in one-second buckets so that memory
// stays fixed however many events arrive.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace hushbox::services {

class RecentCount {
public:
    using Clock = std::chrono::steady_clock;

    void add(std::uint64_t events, Clock::time_point now = Clock::now());
    std::uint64_t last_minute(Clock::time_point now = Clock::now()) const;

private:
    static constexpr std::size_t kBuckets = 60;
    struct Bucket {
        std::int64_t second = -1;  // since the clock's epoch; -1 never used
        std::uint64_t events = 0;
    };
    static std::int64_t second_of(Clock::time_point time);

    mutable std::mutex mutex_;
    std::array<Bucket, kBuckets> buckets_{};
};

}  // namespace hushbox::services
