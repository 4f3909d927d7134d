#pragma once
// Attempts per key per minute, in fixed one-minute windows: the relay's deliveries per mailbox,
// the directory's registrations per client address.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace hushbox::services {

class RateLimiter {
public:
    explicit RateLimiter(std::uint64_t per_minute) : per_minute_(per_minute) {}
    // Counts the attempt and answers whether it is within the limit.
    bool allow(const std::string& key, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // Whether `pending` attempts not yet counted and one more stay within the limit; counts
    // nothing, for callers that count only what they went on to do.
    bool has_room(const std::string& key, std::uint64_t pending = 0,
                  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    void count(const std::string& key, std::uint64_t attempts,
               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    struct Window {
        std::chrono::steady_clock::time_point start;
        std::uint64_t count = 0;
    };
    Window& window_locked(const std::string& key, std::chrono::steady_clock::time_point now);
    const std::uint64_t per_minute_;
    std::mutex mutex_;
    std::unordered_map<std::string, Window> windows_;
    std::chrono::steady_clock::time_point last_sweep_{};
};

}  // namespace hushbox::services
