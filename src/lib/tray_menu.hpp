#pragma once
// The tray icon: a left click shows or hides the main window; its menu toggles it too, or quits.
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "platform/shell/shell.hpp"
#include "platform/tray/tray.hpp"

namespace hushbox {

// The compiled-in artwork: 44×44 RGBA, black, only the alpha draws the mark (a template image).
extern const std::span<const std::uint8_t> TRAY_ICON_PNG;

Result<void> build_tray(shell::App& app);
void handle_tray_menu_event(shell::App& app, std::string_view id);
// The icon's events reach the application it was attached to.
void handle_tray_icon_event(shell::App& app, const tray::PointerEvent& event);
void toggle_main_window(shell::App& app);

}  // namespace hushbox
