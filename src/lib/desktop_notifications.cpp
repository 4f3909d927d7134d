/*
 * Passes notifications to the notifier and keeps the targets by the id it answers with, so that a
 * later click can be traced back to what it opens.
 */
#include "lib/desktop_notifications.hpp"

namespace hushbox {

DesktopNotifications::DesktopNotifications(shell::App& app, ShellEvents& events, std::chrono::milliseconds answer_within)
    : app_(app), events_(events) {
    // A click needs the window and the events, so its callback holds this; the closing callback
    // needs only the targets and shares their ownership.
    notifier_ = notify::create_notifier({
        .app_name = "Hushbox",
        .answer_within = answer_within,
        .on_action = [this](std::uint32_t id, const std::string& action) { on_action(id, action); },
        .on_closed = [targets = targets_](std::uint32_t id) { targets->closed(id); },
    });
}

void DesktopNotifications::show(const NotifyRequest& request, NotifyAnswer answered) {
    const notify::Notification notification{
        .summary = request.summary,
        .body = request.body,
        .urgency = request.urgency,
        .replaces_id = targets_->replaces_id(request.target.kind),
    };
    // The target is copied because the answer comes through a callback, which must not depend on
    // the caller's request.
    notifier_->show(notification, [targets = targets_, target = request.target,
                                   answered = std::move(answered)](std::optional<std::uint32_t> id) {
        if (!id) return answered(nlohmann::ordered_json{{"outcome", "unavailable"}});
        targets->shown(*id, target);
        answered(nlohmann::ordered_json{{"outcome", "shown"}, {"id", *id}});
    });
}

// Only a click on the notification itself counts; ids of other applications' notifications,
// or of ours the service has closed, open nothing.
void DesktopNotifications::on_action(std::uint32_t id, const std::string& action) {
    if (action != "default") return;
    const auto target = targets_->target_of(id);
    if (!target) return;
    // Without a main window the event is still pushed.
    if (shell::Window* window = app_.window("main")) {
        (void)window->show();
        (void)window->set_focus();
    }
    events_.push(nlohmann::ordered_json{{"type", "notification-opened"}, {"target", target->text}});
}

}  // namespace hushbox
