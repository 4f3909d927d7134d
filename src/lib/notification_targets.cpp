/*
 * Maps the service's notification ids to click targets and keeps the latest id of either kind,
 * which a show records, the next request reads as the one to replace, and a close report clears.
 */
#include "lib/notification_targets.hpp"

#include <algorithm>

namespace hushbox {

std::uint32_t NotificationTargets::replaces_id(NotificationTarget::Kind kind) const {
    return kind == NotificationTarget::Kind::inbox ? latest_inbox_ : latest_message_;
}

void NotificationTargets::shown(std::uint32_t id, const NotificationTarget& target) {
    // A replaced notification keeps its id and now opens the new target.
    std::erase_if(shown_, [id](const auto& entry) { return entry.first == id; });
    // Erasing first and appending here moves a replaced id to the newest end, so the trim drops
    // the oldest: a 65th distinct id pushes out the first.
    shown_.emplace_back(id, target);
    if (shown_.size() > max_remembered_notifications) shown_.pop_front();
    (target.kind == NotificationTarget::Kind::inbox ? latest_inbox_ : latest_message_) = id;
}

void NotificationTargets::closed(std::uint32_t id) {
    std::erase_if(shown_, [id](const auto& entry) { return entry.first == id; });
    // Back to 0, so the next notification of this kind does not ask to replace one that is gone.
    if (latest_inbox_ == id) latest_inbox_ = 0;
    if (latest_message_ == id) latest_message_ = 0;
}

std::optional<NotificationTarget> NotificationTargets::target_of(std::uint32_t id) const {
    const auto found = std::find_if(shown_.begin(), shown_.end(), [id](const auto& entry) { return entry.first == id; });
    if (found == shown_.end()) return std::nullopt;
    return found->second;
}

}  // namespace hushbox
