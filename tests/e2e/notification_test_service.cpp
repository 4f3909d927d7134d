// Test tool: an org.freedesktop.Notifications service on the session bus that records every call.
// Prints "ready" once it owns the name and "notify <arguments as GVariant text>" for each Notify,
// answering ids 1, 2, ... Standard input drives it: "click <id>" emits ActionInvoked(id, "default");
// end of input quits.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e/bus_tool.hpp"
#include "tests/e2e/notification_service_interface.hpp"

namespace {

using namespace notification_service;

guint32 last_id = 0;

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer) {
    gchar* text = g_variant_print(parameters, TRUE);
    std::printf("notify %s\n", text);
    std::fflush(stdout);
    g_free(text);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++last_id));
}

void on_line(GDBusConnection* bus, const std::string& command) {
    if (command.rfind("click ", 0) != 0) return;
    const auto id = guint32(std::strtoul(command.c_str() + 6, nullptr, 10));
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
}

}  // namespace

int main() {
    return bus_tool::run({
        .tool = "notification_test_service",
        .name = kName,
        .name_taken = "the notification service name is taken",
        .path = kPath,
        .introspection = kIntrospection,
        .vtable = {on_method, nullptr, nullptr, {}},
        .on_line = on_line,
    });
}
