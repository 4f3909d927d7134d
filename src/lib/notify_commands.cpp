/*
 * Turns two bridge calls into work for the notifier and the event queue; each callback holds its
 * own copy of the call, because the answer may come after the command has returned.
 */
#include "lib/notify_commands.hpp"

namespace hushbox {

void notify_command(DesktopNotifications& notifications, const shell::CommandCall& call) {
    auto request = read_notify_request(call.args());
    if (!request) return call.reject(request.error());
    notifications.show(request.value(), [call](nlohmann::ordered_json answer) { call.resolve(std::move(answer)); });
}

void shell_events_command(ShellEvents& events, const shell::CommandCall& call) {
    if (!call.args().empty()) {
        // Only the first key is named, even when several were passed.
        const std::string key = call.args().begin().key();
        return call.reject("invalid args `" + key + "` for command `shell_events`: unknown key " + key);
    }
    events.wait([call](nlohmann::ordered_json answer) { call.resolve(std::move(answer)); });
}

}  // namespace hushbox
