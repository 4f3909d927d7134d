/*
 * Puts the icon and its menu into the tray and turns their events into window actions. Building
 * decodes the artwork, creates the icon and hands it to the application, stopping at the first
 * error. The "show" item and the left click both end in the same toggle of the main window.
 */
#include "lib/tray_menu.hpp"

#include <string>
#include <utility>

#include "platform/image/image.hpp"

namespace hushbox {

Result<void> build_tray(shell::App& app) {
    tray::Menu menu{{
        tray::MenuItem{.id = "show", .text = "Show Hushbox", .enabled = true},
        tray::Separator{},
        tray::MenuItem{.id = "quit", .text = "Quit", .enabled = true},
    }};
    auto image = image::decode_png(TRAY_ICON_PNG);
    if (!image) return error(image.error());

    // The callbacks keep a reference to app, so it must outlive the icon.
    auto icon = tray::create_icon({
        .image = std::move(image.value()),
        .is_template = true,
        .menu = std::move(menu),
        .menu_on_left_click = false,
        .on_menu = [&app](const std::string& id) { handle_tray_menu_event(app, id); },
        .on_pointer = [&app](const tray::PointerEvent& event) { handle_tray_icon_event(app, event); },
    });
    if (!icon) return error(icon.error());
    app.attach_tray(std::move(icon.value()));
    return {};
}

void handle_tray_menu_event(shell::App& app, std::string_view id) {
    if (id == "show") {
        toggle_main_window(app);
    } else if (id == "quit") {
        app.exit(0);
    }
}

void handle_tray_icon_event(shell::App& app, const tray::PointerEvent& event) {
    const auto* click = std::get_if<tray::Click>(&event);
    // A press and its release are separate states; acting only on the release gives one toggle per
    // click.
    if (click && click->button == tray::Button::left && click->state == tray::ButtonState::up) {
        toggle_main_window(app);
    }
}

void toggle_main_window(shell::App& app) {
    shell::Window* window = app.window("main");
    if (!window) return;
    auto visible = window->is_visible();
    // When the visibility cannot be read, the window counts as hidden and is shown.
    if (visible && visible.value()) {
        (void)window->hide();
        return;
    }
    (void)window->show();
    (void)window->set_focus();
}

}  // namespace hushbox
