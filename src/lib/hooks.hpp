#pragma once
// The hooks that start-up registers with the window shell.
#include "base/result.hpp"
#include "platform/shell/shell.hpp"

namespace hushbox {

Result<void> setup_shell(shell::App& app);
bool dispatch_command(shell::App& app, const shell::CommandCall& call);
void handle_window_event(shell::Window& window, shell::WindowEvent& event);

}  // namespace hushbox
