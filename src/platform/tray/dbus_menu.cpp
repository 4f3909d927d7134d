/*
 * Answers a D-Bus host's questions about a flat menu and reports its clicks back. The root has id
 * 0 and the entries follow from 1, so an id is checked with known before anything indexes the
 * entries by it. Calls arrive in on_method, which builds its replies from properties and layout
 * and hands events to handle_event. A click reaches the menu handler only after the replies
 * already queued have been flushed. The menu is held by reference and read afresh on each call, so
 * it must outlive this object.
 */
#include "platform/tray/dbus_menu.hpp"

#include <string>
#include <vector>

#include "platform/tray/dbus_export.hpp"
#include "platform/tray/dbus_reply.hpp"

namespace hushbox::tray {
namespace {

// Sent with each GetLayout reply. It stays constant because no LayoutUpdated signal is emitted
// here: the layout a host has read remains the current one.
constexpr guint32 kLayoutRevision = 1;

// GDBus checks the argument types of incoming calls against this text before on_method runs. The
// g_variant_get formats there have to agree with these signatures, so change both together.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// An empty list of wanted names means every property.
bool wanted(GVariant* names, const char* name) {
    if (g_variant_n_children(names) == 0) return true;
    GVariantIter iter;
    const gchar* candidate = nullptr;
    g_variant_iter_init(&iter, names);
    // "&s" lends a pointer into `names` instead of copying, so there is nothing to free, even on
    // the early return.
    while (g_variant_iter_next(&iter, "&s", &candidate)) {
        if (g_strcmp0(candidate, name) == 0) return true;
    }
    return false;
}

void return_unknown_id(GDBusMethodInvocation* invocation, gint32 id) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                               ("unknown menu item " + std::to_string(id)).c_str());
}

}  // namespace

DbusMenu::DbusMenu(const Menu& menu, MenuHandler on_menu) : menu_(menu), on_menu_(std::move(on_menu)) {}

Result<void> DbusMenu::export_on(GDBusConnection* connection) {
    // `this` goes along as the raw handler data, so the object must stay alive and at the same
    // address while calls can arrive.
    static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
    if (auto exported = export_object(connection, kMenuObjectPath, kIntrospection, vtable, this, "tray menu"); !exported)
        return exported;
    // Needed by handle_event, which flushes this connection before it runs the menu handler.
    connection_ = connection;
    return {};
}

// The upper bound is inclusive because the root takes id 0: with three entries, 0 to 3 are known
// and 4 is not. An id that passes and is not 0 can be used as an index after subtracting 1.
bool DbusMenu::known(gint32 id) const { return id >= 0 && std::size_t(id) <= menu_.entries.size(); }

// Returns a floating a{sv} with those properties of one item that `names` asks for. The caller
// must have checked the id with known, since the entry is indexed without a further test.
GVariant* DbusMenu::properties(gint32 id, GVariant* names) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    auto add = [&](const char* name, GVariant* value) {
        if (wanted(names, name)) {
            g_variant_builder_add(&builder, "{sv}", name, value);
        } else {
            // The builder takes over the floating reference of a value it is given. Nobody takes
            // an unwanted one, so it is sunk and released here, or it would leak.
            g_variant_unref(g_variant_ref_sink(value));
        }
    };
    if (id == 0) {
        // This property marks the root as having children; it is the only one the root has.
        add("children-display", g_variant_new_string("submenu"));
        return g_variant_builder_end(&builder);
    }
    // Entry ids start at 1, so id 3 is entries[2].
    const MenuEntry& entry = menu_.entries[std::size_t(id - 1)];
    if (const auto* item = std::get_if<MenuItem>(&entry)) {
        add("label", g_variant_new_string(item->text.c_str()));
        add("enabled", g_variant_new_boolean(item->enabled));
        add("visible", g_variant_new_boolean(TRUE));
    } else {
        add("type", g_variant_new_string("separator"));
        add("visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&builder);
}

// Builds one node of the layout: id, properties and children. Only the root has children, so the
// recursion ends after one level whatever the depth. Depth 0 leaves the children out, while 1
// lists the entries; -1, which means no limit, lists them as well, because it differs from 0.
GVariant* DbusMenu::layout(gint32 id, gint32 depth, GVariant* names) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0) {
        for (gint32 child = 1; std::size_t(child) <= menu_.entries.size(); ++child) {
            g_variant_builder_add(&children, "v", layout(child, depth - 1, names));
        }
    }
    // "@a{sv}" takes the finished dictionary as it is, while "av" expects the builder and ends it,
    // so `children` must not be ended beforehand.
    return g_variant_new("(i@a{sv}av)", id, properties(id, names), &children);
}

bool DbusMenu::handle_event(gint32 id, const gchar* event) {
    if (!known(id)) return false;
    // Events other than "clicked", and any event on the root, are accepted without effect. The
    // same holds below for separators and disabled items, so a host that sends a click on a greyed
    // item cannot trigger it.
    if (id == 0 || g_strcmp0(event, "clicked") != 0) return true;
    const auto* item = std::get_if<MenuItem>(&menu_.entries[std::size_t(id - 1)]);
    if (!item || !item->enabled) return true;
    // The item's id is captured by value because the callback runs later, from the main loop.
    // `this` is captured as a pointer and must still be alive then.
    after_replies_sent(connection_, [this, chosen = item->id] { on_menu_(chosen); });
    return true;
}

// Each branch answers the invocation exactly once, since the answer uses it up. Values fetched
// with an "@" format are references of our own, released at the end of their branch; strings
// fetched with "&s" are borrowed and are not freed.
void DbusMenu::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<DbusMenu*>(data);
    const std::string name = method;
    if (name == "GetLayout") {
        gint32 parent = 0, depth = -1;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        if (self->known(parent)) {
            // Both the layout and the tuple around it are floating, and the reply takes them over,
            // so neither is released here.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, self->layout(parent, depth, names)));
        } else {
            return_unknown_id(invocation, parent);
        }
        g_variant_unref(names);
    } else if (name == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        std::vector<gint32> wanted_ids;
        for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
            gint32 id = 0;
            g_variant_get_child(ids, i, "i", &id);
            // Unknown ids are left out of the reply without an error; an id named twice is
            // answered twice.
            if (self->known(id)) wanted_ids.push_back(id);
        }
        // An empty request stands for all items, the root included. The test looks at the request
        // and not at the filtered list: with two entries, [] yields 0, 1 and 2, while [9] yields
        // an empty reply.
        if (g_variant_n_children(ids) == 0) {
            for (gint32 id = 0; self->known(id); ++id) wanted_ids.push_back(id);
        }
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        for (gint32 id : wanted_ids) g_variant_builder_add(&result, "(i@a{sv})", id, self->properties(id, names));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &result));
        g_variant_unref(ids);
        g_variant_unref(names);
    } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        // A list of one name makes properties return that property or nothing. The list is sunk
        // because properties only reads it, and the reference is dropped at the end of the branch.
        GVariant* only = g_variant_ref_sink(g_variant_new_strv(&property, 1));
        GVariant* found = self->known(id) ? g_variant_ref_sink(self->properties(id, only)) : nullptr;
        // Yields null when the dictionary lacks the name. An unknown id and an unknown property,
        // such as "label" on a separator, therefore end in the same error.
        GVariant* value = found ? g_variant_lookup_value(found, property, nullptr) : nullptr;
        if (value) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "unknown menu item or property");
        }
        if (found) g_variant_unref(found);
        g_variant_unref(only);
    } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        // The null pointers skip the event's data and timestamp, which play no part in the choice.
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        if (self->known(id)) {
            // The answer is queued before the event is handled, so the flush that handle_event
            // starts sends it out before the menu handler runs. Swapping the two lines would lose
            // that guarantee when the handler ends the process.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            self->handle_event(id, event);
        } else {
            return_unknown_id(invocation, id);
        }
    } else if (name == "EventGroup") {
        GVariant* events = nullptr;
        g_variant_get(parameters, "(@a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // Known events are put aside until the reply is queued, each with its own copy of the
        // event name. With three entries, clicks on 1 and 9 give the reply [9], and then item 1 is
        // handled.
        std::vector<std::pair<gint32, std::string>> accepted;
        for (gsize i = 0; i < g_variant_n_children(events); ++i) {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get_child(events, i, "(i&svu)", &id, &event, nullptr, nullptr);
            if (self->known(id)) {
                accepted.emplace_back(id, event);
            } else {
                g_variant_builder_add(&errors, "i", id);
            }
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        // Runs after the reply for the same reason as in Event: the flush must find the reply
        // already queued.
        for (const auto& [id, event] : accepted) self->handle_event(id, event.c_str());
        g_variant_unref(events);
    } else if (name == "AboutToShow") {
        gint32 id = 0;
        g_variant_get(parameters, "(i)", &id);
        if (self->known(id)) {
            // FALSE tells the host that it need not fetch the layout again before showing the
            // menu.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else {
            return_unknown_id(invocation, id);
        }
    } else if (name == "AboutToShowGroup") {
        GVariant* ids = nullptr;
        g_variant_get(parameters, "(@ai)", &ids);
        // `updates` is never filled, which says for the whole group what AboutToShow says with
        // FALSE. Only unknown ids are reported, in `errors`.
        GVariantBuilder updates, errors;
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        for (gsize i = 0; i < g_variant_n_children(ids); ++i) {
            gint32 id = 0;
            g_variant_get_child(ids, i, "i", &id);
            if (!self->known(id)) g_variant_builder_add(&errors, "i", id);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", &updates, &errors));
        g_variant_unref(ids);
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
}

GVariant* DbusMenu::on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** failure, gpointer) {
    const std::string name = property;
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    // With a length of 0 the null array is not read, and the result is an empty "as".
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    // A null return has to come with the error set, as GDBus builds its error reply from it.
    g_set_error(failure, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "unknown property %s", property);
    return nullptr;
}

}  // namespace hushbox::tray
