#pragma once
// The tray menu as a GTK pop-up, for trays that leave drawing the menu to the application.
#include <gtk/gtk.h>

#include "platform/tray/tray.hpp"

namespace hushbox::tray {

// The menu lives as long as the process; choosing an item calls on_menu with its id.
GtkWidget* build_popup_menu(const Menu& menu, const MenuHandler& on_menu);

}  // namespace hushbox::tray

namespace hushbox::tray {

// Opens the menu where the pointer is, for requests that come without a pointer event of ours.
void pop_up_at_pointer(GtkWidget* popup);

}  // namespace hushbox::tray
