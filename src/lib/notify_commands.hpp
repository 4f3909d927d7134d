#pragma once
// The bridge commands of desktop notifications:
//   notify {"summary", "body", "urgency", "target"} → {"outcome": "shown", "id": N} | {"outcome": "unavailable"}
//   shell_events {}                                 → {"events": [...]} once there is one (see shell_events.hpp)
#include "lib/desktop_notifications.hpp"
#include "lib/shell_events.hpp"
#include "platform/shell/shell.hpp"

namespace hushbox {

void notify_command(DesktopNotifications& notifications, const shell::CommandCall& call);
void shell_events_command(ShellEvents& events, const shell::CommandCall& call);

}  // namespace hushbox
