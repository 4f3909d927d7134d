#include "lib/hooks.hpp"

#include <chrono>
#include <memory>
#include <string_view>

#include "lib/app_tor_settings.hpp"
#include "lib/desktop_notifications.hpp"
#include "lib/file_commands.hpp"
#include "lib/notify_commands.hpp"
#include "lib/shell_events.hpp"
#include "lib/tor_request.hpp"
#include "lib/tor_status_command.hpp"
#include "lib/tray_menu.hpp"
#include "tor/warm_up.hpp"

namespace hushbox {
namespace {

// A notification service that has not answered by then counts as none.
constexpr std::chrono::milliseconds notification_answer_bound{5000};

// The process's one event queue and notifier, made at setup; touched on the main loop only.
ShellEvents shell_events;
std::unique_ptr<DesktopNotifications> notifications;

}  // namespace

Result<void> setup_shell(shell::App& app) {
    warm_up(app_tor_settings);
    notifications = std::make_unique<DesktopNotifications>(app, shell_events, notification_answer_bound);
    return build_tray(app);
}

bool dispatch_command(shell::App& app, const shell::CommandCall& call) {
    const std::string_view name = call.name();
    if (name == "tor_request") {
        tor_request(call);
        return true;
    }
    if (name == "tor_status") {
        tor_status_command(call);
        return true;
    }
    if (name == "save_file") {
        save_file_command(app, call);
        return true;
    }
    if (name == "open_file") {
        open_file_command(app, call);
        return true;
    }
    if (name == "notify") {
        notify_command(*notifications, call);
        return true;
    }
    if (name == "shell_events") {
        shell_events_command(shell_events, call);
        return true;
    }
    return false;
}

void handle_window_event(shell::Window& window, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEvent::Kind::close_requested) return;
    // A hidden window can only come back through the tray icon. While no tray shows the icon
    // (a desktop without any tray), minimizing keeps the window and its page reachable instead.
    if (window.app().tray_reachable()) {
        (void)window.hide();
    } else {
        (void)window.minimize();
    }
    event.prevent_close();
}

}  // namespace hushbox
