/*
 * Limits attempts per key by counting them in one-minute windows. Each public method takes the
 * mutex and gets its key's current window from window_locked(), which also drops expired ones.
 */
#include "services/common/rate_limiter.hpp"

namespace hushbox::services {

constexpr auto kWindow = std::chrono::minutes(1);

// The caller holds mutex_, and uses the reference only while holding it, since a later sweep may
// erase the entry.
RateLimiter::Window& RateLimiter::window_locked(const std::string& key, std::chrono::steady_clock::time_point now) {
    // Forget finished windows now and then, so the table stays as small as the last minute's traffic.
    if (now - last_sweep_ >= kWindow) {
        std::erase_if(windows_, [&](const auto& item) { return now - item.second.start >= kWindow; });
        last_sweep_ = now;
    }
    Window& window = windows_[key];
    // A window with nothing counted restarts at each call, so its minute begins with the first
    // counted attempt.
    if (window.count == 0 || now - window.start >= kWindow) window = {now, 0};
    return window;
}

bool RateLimiter::allow(const std::string& key, std::chrono::steady_clock::time_point now) {
    std::lock_guard guard(mutex_);
    Window& window = window_locked(key, now);
    if (window.count >= per_minute_) return false;
    ++window.count;
    return true;
}

bool RateLimiter::has_room(const std::string& key, std::uint64_t pending, std::chrono::steady_clock::time_point now) {
    std::lock_guard guard(mutex_);
    // With a limit of 5 and 3 counted, 1 pending leaves room and 2 do not.
    return window_locked(key, now).count + pending < per_minute_;
}

void RateLimiter::count(const std::string& key, std::uint64_t attempts, std::chrono::steady_clock::time_point now) {
    std::lock_guard guard(mutex_);
    window_locked(key, now).count += attempts;
}

}  // namespace hushbox::services
