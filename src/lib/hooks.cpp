#include "lib/hooks.hpp"

#include <string_view>

#include "lib/app_tor_settings.hpp"
#include "lib/file_commands.hpp"
#include "lib/tor_request.hpp"
#include "lib/tor_status_command.hpp"
#include "lib/tray_menu.hpp"
#include "tor/warm_up.hpp"

namespace hushbox {

Result<void> setup_shell(shell::App& app) {
    warm_up(app_tor_settings);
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
