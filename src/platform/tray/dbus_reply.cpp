/*
 * Runs a callback once a connection's asynchronous flush finishes; a heap copy carries it there
 * and is deleted after the call.
 */
#include "platform/tray/dbus_reply.hpp"

namespace hushbox::tray {

void after_replies_sent(GDBusConnection* connection, std::function<void()> then) {
    auto* pending = new std::function<void()>(std::move(then));
    g_dbus_connection_flush(
        connection, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* run = static_cast<std::function<void()>*>(data);
            // The outcome is dropped on purpose of order alone: the callback runs even when the
            // flush failed.
            g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
            (*run)();
            delete run;
        },
        pending);
}

}  // namespace hushbox::tray
