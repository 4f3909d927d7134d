#pragma once
// Which of our notifications the service still shows, and what a click on each opens. A new
// notification takes the place of the last one of the same kind (the inbox, or one message), so
// the user sees at most one of each.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "lib/notify_request.hpp"

namespace hushbox {

// A service that ignores replacement could leave many shown; the oldest are forgotten beyond this.
inline constexpr std::size_t max_remembered_notifications = 64;

class NotificationTargets {
public:
    // The id the next notification of this kind replaces, or 0 for none.
    std::uint32_t replaces_id(NotificationTarget::Kind kind) const;
    void shown(std::uint32_t id, const NotificationTarget& target);
    void closed(std::uint32_t id);
    // What a click on notification `id` opens, when it is one of ours.
    std::optional<NotificationTarget> target_of(std::uint32_t id) const;

private:
    std::deque<std::pair<std::uint32_t, NotificationTarget>> shown_;  // oldest first
    std::uint32_t latest_inbox_ = 0;
    std::uint32_t latest_message_ = 0;
};

}  // namespace hushbox
