// Test tool: a StatusNotifierWatcher with a pretend host, on the session bus.
// Prints "ready" once it owns the watcher name and "item <sender> <service>" for every registration.
// Standard input drives it: "host" announces a host, "nohost" takes it away, end of input quits.
// Started with --no-host it begins without a host.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/e2e/bus_tool.hpp"

namespace {

// Both methods take one string and return nothing, which is the shape on_method unpacks and
// replies with. The properties are read-only, so the vtable in main has no setter.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" name="service" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" name="service" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)xml";

// Written by main and on_line, read by on_get_property.
bool host = true;

void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const gchar* service = nullptr;
    // "&s" borrows the string from parameters, so service must not be freed or kept after the
    // call.
    g_variant_get(parameters, "(&s)", &service);
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        std::printf("item %s %s\n", sender, service);
        // Output to a pipe is block-buffered, so without the flush a waiting reader would not see
        // the line in time.
        std::fflush(stdout);
    }
    // Outside the condition, so that a host registration, which prints nothing, is answered too
    // and its caller is not left waiting. Null means an empty reply.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError**, gpointer) {
    if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(host);
    if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // What remains is RegisteredStatusNotifierItems. Registrations are printed but not stored, so
    // this list is empty even after an item has registered.
    return g_variant_new_strv(nullptr, 0);
}

// The null destination broadcasts the signal. The null parameters make an empty body, so this
// suits the two host signals but not the item signals, which carry a string.
void emit(GDBusConnection* bus, const char* signal) {
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", signal,
                                  nullptr, nullptr);
}

void on_line(GDBusConnection* bus, const std::string& command) {
    if (command == "host") {
        // Set before the signal goes out, so a client that reads the property on hearing it gets
        // the new state.
        host = true;
        emit(bus, "StatusNotifierHostRegistered");
    } else if (command == "nohost") {
        host = false;
        emit(bus, "StatusNotifierHostUnregistered");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before run, so that the first property read already reports no host.
    if (argc > 1 && std::strcmp(argv[1], "--no-host") == 0) host = false;
    return bus_tool::run({
        .tool = "sni_test_watcher",
        .name = "org.kde.StatusNotifierWatcher",
        .name_taken = "the watcher name is taken",
        .path = "/StatusNotifierWatcher",
        .introspection = kIntrospection,
        .vtable = {on_method, on_get_property, nullptr, {}},
        .on_line = on_line,
    });
}
