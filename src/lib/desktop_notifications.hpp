#pragma once
// The notify command's work after its arguments are read: shows the notification through the
// desktop's service, remembers what each one opens, and on a click shows the main window and tells
// the page {"type": "notification-opened", "target": "inbox" | "<digest>"} through the shell events.
// Answers {"outcome": "shown", "id": N} or {"outcome": "unavailable"} when no service answered.
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>

#include "lib/notification_targets.hpp"
#include "lib/notify_request.hpp"
#include "lib/shell_events.hpp"
#include "platform/notify/notifier.hpp"
#include "platform/shell/shell.hpp"

namespace hushbox {

using NotifyAnswer = std::function<void(nlohmann::ordered_json answer)>;

class DesktopNotifications {
public:
    // Lives on the main loop; tests give a shorter bound for the service's answer.
    DesktopNotifications(shell::App& app, ShellEvents& events, std::chrono::milliseconds answer_within);

    void show(const NotifyRequest& request, NotifyAnswer answered);

private:
    void on_action(std::uint32_t id, const std::string& action);

    shell::App& app_;
    ShellEvents& events_;
    // Shared with answers still on their way, which may outlive this object.
    std::shared_ptr<NotificationTargets> targets_ = std::make_shared<NotificationTargets>();
    std::unique_ptr<notify::Notifier> notifier_;
};

}  // namespace hushbox
