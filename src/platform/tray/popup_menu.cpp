/*
 * Builds a GTK menu from the entry list and opens it on request. Each clickable widget carries its
 * own copy of the item id and the handler, which item_activated reads when GTK emits "activate".
 */
#include "platform/tray/popup_menu.hpp"

#include <string>

namespace hushbox::tray {
namespace {

struct ItemChoice {
    std::string id;
    MenuHandler on_menu;
};

void item_activated(GtkMenuItem*, gpointer data) {
    const auto* choice = static_cast<const ItemChoice*>(data);
    choice->on_menu(choice->id);
}

}  // namespace

GtkWidget* build_popup_menu(const Menu& menu, const MenuHandler& on_menu) {
    GtkWidget* popup = gtk_menu_new();
    for (const MenuEntry& entry : menu.entries) {
        GtkWidget* widget = nullptr;
        if (const auto* item = std::get_if<MenuItem>(&entry)) {
            widget = gtk_menu_item_new_with_label(item->text.c_str());
            gtk_widget_set_sensitive(widget, item->enabled);
            // The signal closure owns the ItemChoice and deletes it when the connection goes, for
            // instance with the widget.
            g_signal_connect_data(widget, "activate", G_CALLBACK(item_activated), new ItemChoice{item->id, on_menu},
                                  [](gpointer data, GClosure*) { delete static_cast<ItemChoice*>(data); },
                                  GConnectFlags(0));
        } else {
            widget = gtk_separator_menu_item_new();
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(popup), widget);
    }
    // For a GtkMenu this shows the items but not the menu itself.
    gtk_widget_show_all(popup);
    // Turns the floating reference into one the caller holds.
    g_object_ref_sink(popup);
    return popup;
}

}  // namespace hushbox::tray

namespace hushbox::tray {

// Outside a GTK event, as in a D-Bus callback, the time passed is GDK_CURRENT_TIME.
void pop_up_at_pointer(GtkWidget* popup) {
    // Without a position function the menu opens at the pointer, whatever window lies beneath it.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(popup), nullptr, nullptr, nullptr, nullptr, 0, gtk_get_current_event_time());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace hushbox::tray
