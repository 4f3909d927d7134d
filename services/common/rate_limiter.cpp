#include "services/common/rate_limiter.hpp"

namespace hushbox::services {

bool RateLimiter::allow(const std::string& key, std::chrono::steady_clock::time_point now) {
    constexpr auto kWindow = std::chrono::minutes(1);
    std::lock_guard guard(mutex_);
    // Forget finished windows now and then, so the table stays as small as the last minute's traffic.
    if (now - last_sweep_ >= kWindow) {
        std::erase_if(windows_, [&](const auto& item) { return now - item.second.start >= kWindow; });
        last_sweep_ = now;
    }
    Window& window = windows_[key];
    if (window.count == 0 || now - window.start >= kWindow) window = {now, 0};
    if (window.count >= per_minute_) return false;
    ++window.count;
    return true;
}

}  // namespace hushbox::services
