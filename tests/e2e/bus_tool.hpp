#pragma once
// The frame of the test tools that stand in for a desktop service on the session bus: one object
// served at a path under an owned name, "ready" printed once the name is owned, and standard input
// read line by line (each answered "ok <line>" once handled) until it ends, which quits.
#include <gio/gio.h>

#include <cstdio>
#include <functional>
#include <string>

namespace bus_tool {

struct Service {
    const char* tool;
    const char* name;
    const char* name_taken;  // what the tool says when another client owns the name
    const char* path;
    const char* introspection;
    GDBusInterfaceVTable vtable;
    std::function<void(GDBusConnection* bus, const std::string& line)> on_line;
};

namespace detail {

struct Running {
    Service service;
    GDBusConnection* bus;
    GMainLoop* loop;
};

inline gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
    auto* running = static_cast<Running*>(data);
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(running->loop);
        return G_SOURCE_REMOVE;
    }
    const std::string command = g_strstrip(line);
    g_free(line);
    running->service.on_line(running->bus, command);
    g_dbus_connection_flush_sync(running->bus, nullptr, nullptr);
    std::printf("ok %s\n", command.c_str());
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

}  // namespace detail

// Returns the tool's exit status.
inline int run(Service service) {
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    if (!bus) {
        std::fprintf(stderr, "%s: %s\n", service.tool, failure->message);
        return 1;
    }
    detail::Running running{std::move(service), bus, g_main_loop_new(nullptr, FALSE)};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(running.service.introspection, nullptr);
    g_dbus_connection_register_object(bus, running.service.path, node->interfaces[0], &running.service.vtable, nullptr,
                                      nullptr, nullptr);
    g_bus_own_name_on_connection(
        bus, running.service.name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer data) {
            auto* lost = static_cast<detail::Running*>(data);
            std::fprintf(stderr, "%s: %s\n", lost->service.tool, lost->service.name_taken);
            g_main_loop_quit(lost->loop);
        },
        &running, nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), detail::on_input, &running);
    g_main_loop_run(running.loop);
    return 0;
}

}  // namespace bus_tool
