#pragma once
// The tray menu exported over D-Bus (com.canonical.dbusmenu, version 3) for StatusNotifierItem hosts.
#include <gio/gio.h>

#include "base/result.hpp"
#include "platform/tray/tray.hpp"

namespace hushbox::tray {

inline constexpr const char* kMenuObjectPath = "/MenuBar";

class DbusMenu {
public:
    // Item n of the menu (separators included) gets the D-Bus id n; 0 is the root.
    DbusMenu(const Menu& menu, MenuHandler on_menu);
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    Result<void> export_on(GDBusConnection* connection);

private:
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError**, gpointer data);

    bool known(gint32 id) const;
    GVariant* properties(gint32 id, GVariant* names) const;
    GVariant* layout(gint32 id, gint32 depth, GVariant* names) const;
    // True when the event was for a known item; "clicked" on an item chooses it.
    bool handle_event(gint32 id, const gchar* event);

    const Menu& menu_;
    MenuHandler on_menu_;
    GDBusConnection* connection_ = nullptr;
};

}  // namespace hushbox::tray
