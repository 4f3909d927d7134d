/*
 * Publishes a tray icon and its menu on D-Bus and keeps them registered with the current
 * StatusNotifierWatcher. After start has exported both objects, main loop callbacks drive the
 * state: the item registers once it owns its bus name and the watcher reports a host, whichever
 * comes first. set_active stores the outcome and tells the owner about changes. Losing the watcher
 * raises watcher_generation_, so late replies to calls made before that are ignored. Method calls
 * from a host are answered first and acted on after the flush.
 */
#include "platform/tray/sni_item.hpp"

#include <unistd.h>

#include "platform/tray/dbus_export.hpp"
#include "platform/tray/dbus_reply.hpp"
#include "platform/tray/popup_menu.hpp"
#include "platform/tray/tint.hpp"

namespace hushbox::tray {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Side lengths in pixels; IconPixmap offers one square bitmap for each.
constexpr int kPixmapSizes[] = {16, 22, 24, 32, 44};

// GDBus turns away calls and property reads that are not declared here, so a new branch in
// on_method or on_get_property needs its entry in this text too.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="Activate">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg type="i" name="x" direction="in"/>
      <arg type="i" name="y" direction="in"/>
    </method>
    <method name="Scroll">
      <arg type="i" name="delta" direction="in"/>
      <arg type="s" name="orientation" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg type="s" name="status"/>
    </signal>
  </interface>
</node>)xml";

// An empty array has no child to take its type from, so the element type is given explicitly.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Travels with one asynchronous call to the watcher, whose callback deletes it. The generation is
// the one current at sending; a reply counts only if the item still has the same one. The item is
// not owned and must outlive the call.
struct WatcherCall {
    SniItem* item;
    unsigned generation;
};

}  // namespace

// `menu_` keeps a reference to options.menu, so the options passed in must outlive this object.
SniItem::SniItem(const IconOptions& options, GtkWidget* popup, std::function<void()> on_active)
    : options_(options), popup_(popup), on_active_(std::move(on_active)), menu_(options.menu, options.on_menu) {}

Result<void> SniItem::start(GDBusConnection* connection) {
    connection_ = connection;
    static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
    // Both objects are exported before the name is requested and the watcher is contacted, so a
    // host that hears of the item finds its icon and menu in place.
    if (auto exported = export_object(connection, kItemPath, kIntrospection, vtable, this, "tray icon"); !exported)
        return exported;
    if (auto exported = menu_.export_on(connection); !exported) return exported;

    // Process id, then an instance number: process 4321 owns org.kde.StatusNotifierItem-4321-1.
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    g_bus_own_name_on_connection(connection, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                 on_name_lost, this, nullptr);
    // GIO calls one of the two handlers even if nobody owns the watcher's name. On a desktop
    // without a watcher, on_watcher_vanished thus delivers the first set_active(false).
    g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                   on_watcher_vanished, this, nullptr);
    return {};
}

void SniItem::set_image(const image::Image& image) {
    image_ = image;
    // Before start there is no connection to signal on. The image is kept all the same, and a host
    // gets it when it reads IconPixmap.
    if (!connection_) return;
    // The signal carries no image; it only prompts hosts to read IconPixmap again.
    g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface, "NewIcon", nullptr, nullptr);
}

// ARGB32 in network byte order, one entry per size, so the host need not scale.
GVariant* SniItem::pixmaps() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (int size : kPixmapSizes) {
        GdkPixbuf* pixbuf = to_pixbuf(image_, size);
        const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        // Source rows may be padded, so they are stepped by the stride, while `argb` is packed. At
        // size 16, the pixel at x 2, y 1 goes to byte (1 * 16 + 2) * 4 = 72.
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        std::string argb(std::size_t(size) * size * 4, '\0');
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const guchar* rgba = pixels + y * stride + x * 4;
                char* out = argb.data() + (std::size_t(y) * size + x) * 4;
                // Alpha moves from last to first: the bytes 10 20 30 FF become FF 10 20 30. This
                // relies on a pixbuf with four bytes per pixel.
                out[0] = char(rgba[3]);
                out[1] = char(rgba[0]);
                out[2] = char(rgba[1]);
                out[3] = char(rgba[2]);
            }
        }
        g_object_unref(pixbuf);
        // Copies the bytes, so `argb` may go at the end of this pass.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&builder, "(ii@ay)", size, size, bytes);
    }
    return g_variant_builder_end(&builder);
}

void SniItem::on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    self->name_owned_ = true;
    // The host's presence may already be known, in which case registration was waiting for the
    // name. Otherwise the reply to ask_for_host registers.
    if (self->host_registered_) self->register_with_watcher();
}

// GIO also calls this when the name could not be obtained in the first place. host_registered_ is
// left alone, so getting the name later registers without another question.
void SniItem::on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    self->name_owned_ = false;
    self->set_active(false);
}

void SniItem::on_watcher_appeared(GDBusConnection* connection, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    // The owner's unique name, so that the calls and the subscription are bound to this watcher
    // process and not to a successor under the same well-known name.
    self->watcher_owner_ = owner;
    self->watcher_signals_ = g_dbus_connection_signal_subscribe(
        connection, owner, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal,
        self, nullptr);
    // Asked after subscribing, so a host that comes or goes in between still triggers a new
    // question.
    self->ask_for_host();
}

void SniItem::on_watcher_vanished(GDBusConnection* connection, const gchar*, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    // Disowns the replies still under way: a call sent at generation 2 finds 3 on its return and
    // is dropped.
    ++self->watcher_generation_;
    // The id is 0 when no watcher has appeared yet, as GIO also calls this for a name without an
    // owner.
    if (self->watcher_signals_ != 0) g_dbus_connection_signal_unsubscribe(connection, self->watcher_signals_);
    self->watcher_signals_ = 0;
    self->watcher_owner_.clear();
    // Without this reset, a name acquired later would start a registration with a watcher that has
    // gone.
    self->host_registered_ = false;
    self->set_active(false);
}

void SniItem::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant*, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    const std::string name = signal;
    // Both signals lead to a fresh question instead of a local count, because one host leaving
    // does not tell whether others remain.
    if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered") self->ask_for_host();
}

// Asks the watcher whether any host is registered and continues in the callback. A failed call
// counts as no host. A repeated yes registers the item again, which set_active keeps from being
// reported twice.
void SniItem::ask_for_host() {
    g_dbus_connection_call(
        connection_, watcher_owner_.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* call = static_cast<WatcherCall*>(data);
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            SniItem* self = call->item;
            // Read before `call` is deleted, and checked before any state is touched.
            const bool current = call->generation == self->watcher_generation_;
            delete call;
            if (!current) {
                if (reply) g_variant_unref(reply);
                return;
            }
            bool registered = false;
            if (reply) {
                GVariant* value = nullptr;
                g_variant_get(reply, "(v)", &value);
                // "(v)" leaves the inner type open, so it is checked before the value is read as a
                // boolean.
                registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
                g_variant_unref(value);
                g_variant_unref(reply);
            }
            // Stored even while the bus name is still missing, since on_name_acquired reads it to
            // decide whether to register. In that case nothing is reported yet.
            self->host_registered_ = registered;
            if (!registered) {
                self->set_active(false);
            } else if (self->name_owned_) {
                self->register_with_watcher();
            }
        },
        new WatcherCall{this, watcher_generation_});
}

// Callers make sure that the bus name is owned and a host is present. The item becomes active only
// when the watcher has accepted the call, not when it is sent.
void SniItem::register_with_watcher() {
    g_dbus_connection_call(
        connection_, watcher_owner_.c_str(), kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* call = static_cast<WatcherCall*>(data);
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            SniItem* self = call->item;
            const bool current = call->generation == self->watcher_generation_;
            delete call;
            if (reply) g_variant_unref(reply);
            // `reply` has been released and is only compared with null here, as the sign of
            // success. host_registered_ is tested again because the last host may have left while
            // the call was under way.
            if (current) self->set_active(reply != nullptr && self->host_registered_);
        },
        new WatcherCall{this, watcher_generation_});
}

void SniItem::set_active(bool active) {
    // The first outcome is reported even if it is false, since active_ alone cannot tell "no host"
    // from "not known yet". The sequence false, false, true therefore calls on_active_ twice. The
    // state is stored before the call, so the callback can rely on it.
    const bool changed = !settled_ || active != active_;
    settled_ = true;
    active_ = active;
    if (changed) on_active_();
}

void SniItem::on_method(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    const std::string name = method;
    // No method here has a result, so one empty reply serves them all. It is queued before the
    // actions below, whose flush then sends it first. Scroll gets the reply and nothing else.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
        after_replies_sent(connection, [self] {
            // The menu is opened before the click is reported; ContextMenu does it the other way
            // round. The coordinates the host sends are not used, as the menu opens at the
            // pointer.
            if (self->options_.menu_on_left_click) {
                pop_up_at_pointer(self->popup_);
            }
            self->options_.on_pointer(Click{Button::left, ButtonState::up});
        });
    } else if (name == "SecondaryActivate") {
        after_replies_sent(connection, [self] { self->options_.on_pointer(Click{Button::middle, ButtonState::up}); });
    } else if (name == "ContextMenu") {
        // Hosts without dbusmenu support ask the application to show its menu itself.
        after_replies_sent(connection, [self] {
            self->options_.on_pointer(Click{Button::right, ButtonState::up});
            pop_up_at_pointer(self->popup_);
        });
    }
}

GVariant* SniItem::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                   GError** failure, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "hushbox");
    // With the names empty, the host is left with the bitmaps of IconPixmap for the icon.
    if (name == "Title" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
        name == "AttentionMovieName" || name == "IconThemePath") {
        return g_variant_new_string("");
    }
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return self->pixmaps();
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
    if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), "", "");
    // True asks the host to show the menu on a left click in preference to calling Activate.
    if (name == "ItemIsMenu") return g_variant_new_boolean(self->options_.menu_on_left_click);
    // The path at which `menu_` was exported on this same connection.
    if (name == "Menu") return g_variant_new_object_path(kMenuObjectPath);
    g_set_error(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", property);
    return nullptr;
}

}  // namespace hushbox::tray
