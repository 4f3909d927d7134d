#include "lib/hooks.hpp"

#include <string_view>

#include "lib/tor_request.hpp"
#include "tor/tor_settings.hpp"
#include "tor/warm_up.hpp"

namespace hushbox {

Result<void> setup_shell(shell::App&) {
    warm_up(tor::tor_settings);
    return {};
}

bool dispatch_command(const shell::CommandCall& call) {
    if (call.name() != std::string_view("tor_request")) return false;
    tor_request(call);
    return true;
}

void handle_window_event(shell::Window& window, shell::WindowEvent& event) {
    if (event.kind() != shell::WindowEvent::Kind::close_requested) return;
    (void)window.hide();
    event.prevent_close();
}

}  // namespace hushbox
