/*
 * Shows notifications by calling the desktop's notification service over the D-Bus session bus
 * through GIO, and passes its signals on. A show sends one asynchronous Notify call whose reply,
 * or failure, reaches the caller's Shown callback. Later clicks and closings arrive as signals and
 * go to the callbacks in the options.
 */
#include "platform/notify/notifier.hpp"

#include <gio/gio.h>

namespace hushbox::notify {
namespace {

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
constexpr const char* kServiceInterface = "org.freedesktop.Notifications";

// Services may read the body as a subset of HTML; the text we are given is plain.
std::string escape_markup(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    // One pass over the input, so the & of an inserted entity is not escaped again: "1 < 2"
    // becomes "1 &lt; 2".
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

// The levels of the desktop notification standard: 1 is normal, 2 is critical.
guint8 urgency_level(Urgency urgency) { return urgency == Urgency::critical ? 2 : 1; }

GVariant* notify_parameters(const std::string& app_name, const Notification& notification) {
    const char* icon = g_get_prgname() ? g_get_prgname() : "";
    const std::string body = escape_markup(notification.body);
    const char* actions[] = {"default", "Open"};
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(urgency_level(notification.urgency)));
    // This consumes the hints builder, so it needs no clearing, and returns a floating reference
    // that the D-Bus call takes over. The final -1 leaves the display time to the service.
    return g_variant_new("(susss@asa{sv}i)", app_name.c_str(), notification.replaces_id, icon,
                         notification.summary.c_str(), body.c_str(), g_variant_new_strv(actions, 2), &hints, -1);
}

void on_notify_answered(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the callback that show allocated, so it is freed on either path.
    std::unique_ptr<Shown> shown(static_cast<Shown*>(data));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    // A timeout, a service that cannot be started and an error reply all end here.
    if (!reply) return (*shown)(std::nullopt);
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    (*shown)(id);
}

class DbusNotifier final : public Notifier {
public:
    explicit DbusNotifier(NotifierOptions options) : options_(std::move(options)) {
        GError* failure = nullptr;
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
        if (!connection_) {
            g_error_free(failure);
            return;
        }
        signals_ = g_dbus_connection_signal_subscribe(connection_, kServiceName, kServiceInterface, nullptr,
                                                      kServicePath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this,
                                                      nullptr);
    }

    ~DbusNotifier() override {
        if (!connection_) return;
        // Unsubscribed while the connection is still held, since the subscription belongs to it
        // and points to this object.
        g_dbus_connection_signal_unsubscribe(connection_, signals_);
        g_object_unref(connection_);
    }

    // The subscription holds this object's address, and a copy would release the same subscription
    // and connection reference a second time.
    DbusNotifier(const DbusNotifier&) = delete;
    DbusNotifier& operator=(const DbusNotifier&) = delete;

    void show(const Notification& notification, Shown shown) override {
        // Here the callback runs before show returns; otherwise it runs later, from the main loop.
        if (!connection_) return shown(std::nullopt);
        // A service that is not running may be started by the bus; the bound covers that too.
        g_dbus_connection_call(connection_, kServiceName, kServicePath, kServiceInterface, "Notify",
                               notify_parameters(options_.app_name, notification), G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NONE, int(options_.answer_within.count()), nullptr, on_notify_answered,
                               new Shown(std::move(shown)));
    }

private:
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                          GVariant* parameters, gpointer data) {
        auto* self = static_cast<DbusNotifier*>(data);
        const std::string name = signal;
        // The type is checked before unpacking, because g_variant_get needs a format that matches
        // the value.
        if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const gchar* action = nullptr;
            // With &s the string is borrowed from parameters, so it is not freed here.
            g_variant_get(parameters, "(u&s)", &id, &action);
            if (self->options_.on_action) self->options_.on_action(id, action);
        } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0;
            guint32 reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            // The id is passed on unfiltered, so the receiver must be ready for one it does not
            // know.
            if (self->options_.on_closed) self->options_.on_closed(id);
        }
    }

    NotifierOptions options_;
    GDBusConnection* connection_ = nullptr;
    guint signals_ = 0;
};

}  // namespace

std::unique_ptr<Notifier> create_notifier(NotifierOptions options) {
    return std::make_unique<DbusNotifier>(std::move(options));
}

}  // namespace hushbox::notify
