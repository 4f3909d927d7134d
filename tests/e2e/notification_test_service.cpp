// Test tool: an org.freedesktop.Notifications service on the session bus that records every call.
// Prints "ready" once it owns the name and "notify <arguments as GVariant text>" for each Notify,
// answering ids 1, 2, ... Standard input drives it: "click <id>" emits ActionInvoked(id, "default"),
// "close <id>" NotificationClosed(id, 2); end of input quits.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)xml";

GDBusConnection* bus = nullptr;
GMainLoop* loop = nullptr;
guint32 last_id = 0;

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer) {
    gchar* text = g_variant_print(parameters, TRUE);
    std::printf("notify %s\n", text);
    std::fflush(stdout);
    g_free(text);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++last_id));
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(loop);
        return G_SOURCE_REMOVE;
    }
    const std::string command = g_strstrip(line);
    g_free(line);
    const auto space = command.find(' ');
    const std::string verb = command.substr(0, space);
    const guint32 id = space == std::string::npos ? 0 : guint32(std::strtoul(command.c_str() + space + 1, nullptr, 10));
    if (verb == "click") {
        g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
    } else if (verb == "close") {
        g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "NotificationClosed", g_variant_new("(uu)", id, 2u), nullptr);
    }
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    std::printf("ok %s\n", command.c_str());
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
    GError* failure = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    if (!bus) {
        std::fprintf(stderr, "notification_test_service: %s\n", failure->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) {
            std::fprintf(stderr, "notification_test_service: the name is taken\n");
            g_main_loop_quit(loop);
        },
        nullptr, nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_input, nullptr);
    g_main_loop_run(loop);
    return 0;
}
