/*
 * Parses an introspection XML text, registers its first interface on a connection, and turns a
 * GError from either step into one line of error text.
 */
#include "platform/tray/dbus_export.hpp"

namespace hushbox::tray {
namespace {

Result<void> failed(const std::string& what, GError* failure) {
    // Copied first, because g_error_free releases the string that `message` points into.
    const std::string message = failure->message;
    g_error_free(failure);
    return error(what + " export failed: " + message);
}

}  // namespace

Result<void> export_object(GDBusConnection* connection, const char* path, const char* introspection_xml,
                           const GDBusInterfaceVTable& vtable, gpointer handler_data, const std::string& what) {
    GError* failure = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml, &failure);
    if (!node) return failed(what, failure);
    const guint id =
        g_dbus_connection_register_object(connection, path, node->interfaces[0], &vtable, handler_data, nullptr, &failure);
    // The registration holds its own reference to the interface description, so the node is
    // released on both outcomes.
    g_dbus_node_info_unref(node);
    if (id == 0) return failed(what, failure);
    return {};
}

}  // namespace hushbox::tray
