#pragma once
// What the page may ask the notify command for, and nothing more: a plain-text summary and body,
// an urgency, and the target a click on the notification opens. Arguments of any other shape are
// rejected with the bridge's own text ("invalid args `key` for command `notify`: ...").
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

#include "base/result.hpp"
#include "platform/notify/notifier.hpp"

namespace hushbox {

inline constexpr std::size_t max_summary_characters = 200;
inline constexpr std::size_t max_body_characters = 400;

// "inbox", or the hex digest of one message.
struct NotificationTarget {
    enum class Kind { inbox, message };
    Kind kind = Kind::inbox;
    std::string text;

    bool operator==(const NotificationTarget&) const = default;
};

struct NotifyRequest {
    std::string summary;  // trimmed of spaces at either end
    std::string body;
    notify::Urgency urgency = notify::Urgency::normal;
    NotificationTarget target;
};

Result<NotifyRequest> read_notify_request(const nlohmann::ordered_json& args);

}  // namespace hushbox
