#pragma once
// The StatusNotifierItem backend: the icon as a D-Bus object that the desktop's tray host draws.
// It registers with org.kde.StatusNotifierWatcher whenever a watcher with a host is present, and
// follows hosts and watchers coming and going. Every call to the watcher is asynchronous: the
// watcher calls back into us while it handles our registration.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/image/image.hpp"
#include "base/result.hpp"
#include "platform/tray/dbus_menu.hpp"
#include "platform/tray/tray.hpp"

namespace hushbox::tray {

class SniItem {
public:
    // on_active runs once the first answer is known and whenever active() changes after that.
    SniItem(const IconOptions& options, GtkWidget* popup, std::function<void()> on_active);
    SniItem(const SniItem&) = delete;
    SniItem& operator=(const SniItem&) = delete;

    // Exports the item and its menu and starts watching for a watcher.
    Result<void> start(GDBusConnection* connection);
    // Registered with a watcher that has a host: some tray shows the icon.
    bool active() const { return active_; }
    void set_image(const image::Image& image);

private:
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
    static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* property, GError**, gpointer data);
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data);
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data);
    static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                  GVariant*, gpointer data);
    static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data);
    static void on_name_lost(GDBusConnection*, const gchar*, gpointer data);

    void ask_for_host();
    void register_with_watcher();
    void set_active(bool active);
    GVariant* pixmaps() const;

    const IconOptions& options_;
    GtkWidget* popup_;
    std::function<void()> on_active_;
    DbusMenu menu_;
    GDBusConnection* connection_ = nullptr;
    std::string bus_name_;
    std::string watcher_owner_;
    guint watcher_signals_ = 0;
    // Bumped whenever the watcher goes away, so answers to calls made to an older one are dropped.
    unsigned watcher_generation_ = 0;
    bool name_owned_ = false;
    bool host_registered_ = false;
    bool active_ = false;
    // Whether active_ rests on an answer from the bus yet.
    bool settled_ = false;
    image::Image image_;
};

}  // namespace hushbox::tray
