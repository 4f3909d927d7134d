#pragma once
// Desktop notifications through the session's notification service. Platform-neutral: nothing of
// D-Bus shows through here. Everything runs on the main loop the notifier was created on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace hushbox::notify {

enum class Urgency { normal, critical };

struct Notification {
    std::string summary;
    // Plain text: characters that a service could read as markup are escaped on the way.
    std::string body;
    Urgency urgency = Urgency::normal;
    // The service's id of a notification this one takes the place of, or 0.
    std::uint32_t replaces_id = 0;
};

// The service's id of the shown notification, or nothing when no service answered in time.
using Shown = std::function<void(std::optional<std::uint32_t> id)>;
// The user chose the notification (action "default") or one of its actions.
using ActionInvoked = std::function<void(std::uint32_t id, const std::string& action)>;
using Closed = std::function<void(std::uint32_t id)>;

struct NotifierOptions {
    std::string app_name;
    // How long a service may take to answer before the notification counts as not shown.
    std::chrono::milliseconds answer_within;
    ActionInvoked on_action;
    Closed on_closed;
};

class Notifier {
public:
    virtual ~Notifier() = default;
    // Every notification offers the one action "default", labelled "Open".
    virtual void show(const Notification& notification, Shown shown) = 0;
};

// Without a session bus the notifier answers every show with nothing.
std::unique_ptr<Notifier> create_notifier(NotifierOptions options);

}  // namespace hushbox::notify
