// The notify and shell_events commands against a notification service of the test's own on the
// session bus (run under dbus-run-session): the exact Notify calls that reach the service, and a
// click (ActionInvoked) coming back as a shown window and an event for the page.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/desktop_notifications.hpp"
#include "lib/notify_request.hpp"
#include "lib/shell_events.hpp"
#include "tests/e2e/notification_service_interface.hpp"
#include "tests/native/fake_shell.hpp"

namespace hushbox {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using namespace notification_service;

// A target of 64 hex digits stands for a message, as opposed to the word "inbox".
const std::string kDigest = "5e0c1a9f00d2b7c3e4f5a6b7c8d9e0f1a2b3c4d5e6f708192a3b4c5d6e7f8091";

// Runs the main loop until `done`, failing the test rather than hanging when it never comes.
void pump_until(const std::function<bool()>& done) {
    bool expired = false;
    // Besides setting the flag, the timer wakes the blocking loop iteration, which might otherwise
    // wait forever with nothing to handle.
    const guint guard = g_timeout_add_seconds(30, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    // A timer that fired has removed itself. One that has not must be removed here, because it
    // points at a local variable that is about to disappear.
    if (!expired) g_source_remove(guard);
    // A fatal assertion leaves only this function, so callers run on after a timeout and must cope
    // with a missing answer.
    ASSERT_FALSE(expired) << "the awaited answer never came";
}

// Lets messages already sent be delivered and handled: a round trip on `connection` to the bus.
void settle(GDBusConnection* connection) {
    bool answered = false;
    // The bus handles one connection's messages in order, so the reply to this harmless call comes
    // after everything sent earlier on that connection has been taken in.
    g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                           nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           [](GObject* source, GAsyncResult* result, gpointer flag) {
                               // A failed call gives no reply but still ends the wait, since only
                               // the round trip matters.
                               GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                               if (reply) g_variant_unref(reply);
                               *static_cast<bool*>(flag) = true;
                           },
                           &answered);
    pump_until([&] { return answered; });
}

// Opens a connection of its own rather than GLib's shared one, so each has its own unique bus name
// and can be closed alone. The caller owns it and has to close and release it.
GDBusConnection* new_bus_connection() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    EXPECT_NE(address, nullptr) << "run under dbus-run-session";
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return connection;
}

// A notification service that records every Notify call as GVariant text and answers with
// increasing ids, or (silent) never answers at all.
class RecordingService {
public:
    explicit RecordingService(bool silent = false) : silent_(silent), connection_(new_bus_connection()) {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so nobody who finds the name can
        // call it before it has a handler.
        registration_ = g_dbus_connection_register_object(connection_, kPath, node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // Flag 4 asks not to be queued for the name and a result of 1 means primary owner. If
        // another service already held the name, the check below would fail instead of leaving
        // this one waiting in line.
        GVariant* owned = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 result = 0;
        g_variant_get(owned, "(u)", &result);
        g_variant_unref(owned);
        EXPECT_EQ(result, 1u) << "the service owns its name";
    }
    ~RecordingService() {
        // Gives back the references on_method took on the calls it left open.
        for (GDBusMethodInvocation* invocation : unanswered_) g_object_unref(invocation);
        // The handler was registered with `this`, so it must be gone before the object is.
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }

    // What a user's click or the service's closing sends to every listener.
    void emit(const char* signal, GVariant* parameters) {
        // Without a destination the signal is broadcast, and the connection takes over the
        // floating parameters. The round trip that follows lets tests check the effects as soon as
        // emit returns.
        g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, signal, parameters, nullptr);
        settle(connection_);
    }

    std::vector<std::string> calls;

private:
    // The method name is not looked at, so each call that reaches the registered object is
    // recorded and, unless silent, answered with an id.
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<RecordingService*>(data);
        // Printing with type annotations is why the expected texts contain "uint32 0" and "byte
        // 0x01".
        gchar* text = g_variant_print(parameters, TRUE);
        self->calls.push_back(text);
        g_free(text);
        if (self->silent_) {
            // The extra reference keeps the call open, so the sender hears neither a reply nor an
            // error.
            self->unanswered_.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
            return;
        }
        // Counts up before answering, so the first id handed out is 41.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", ++self->last_id_));
    }

    bool silent_;
    GDBusConnection* connection_;
    guint registration_ = 0;
    guint32 last_id_ = 40;
    std::vector<GDBusMethodInvocation*> unanswered_;
};

class NotifyOverDbus : public ::testing::Test {
protected:
    // The program name is what the expected calls show in the icon field, so fixing it here makes
    // them predictable.
    static void SetUpTestSuite() { g_set_prgname("hushbox-test-icon"); }

    // Turns the asynchronous show into a blocking call by running the loop until the callback has
    // filled `answer`. After a timeout it returns a null Json, which then fails the caller's
    // comparison.
    Json notify(const Json& args) {
        auto request = read_notify_request(args);
        EXPECT_TRUE(request.ok()) << request.error();
        std::optional<Json> answer;
        notifications_.show(request.value(), [&answer](Json value) { answer = std::move(value); });
        pump_until([&] { return answer.has_value(); });
        return answer.value_or(Json());
    }

    // The page's shell_events call, waiting; its answer lands in page_answer_.
    void page_waits() {
        events_.wait([this](Json value) { page_answer_ = std::move(value); });
    }

    testing::FakeApp app_;
    ShellEvents events_;
    std::optional<Json> page_answer_;
    // Built from app_ and events_, so it has to be declared after them, which also means it is
    // destroyed before them.
    DesktopNotifications notifications_{app_, events_, 5000ms};
};

Json args(const std::string& summary, const std::string& body, const std::string& urgency, const std::string& target) {
    return {{"summary", summary}, {"body", body}, {"urgency", urgency}, {"target", target}};
}

TEST_F(NotifyOverDbus, TheServiceGetsExactlyTheNotificationAndItsReplacements) {
    RecordingService service;
    // The body is escaped on its way out, because a notification service may read it as markup.
    // The ampersand and both angle brackets come out as entities in the expected call.
    EXPECT_EQ(notify(args("New message", "Tom & Jerry <b>lunch</b> > 3", "normal", "inbox")),
              (Json{{"outcome", "shown"}, {"id", 41}}));
    EXPECT_EQ(notify(args("3 new messages", "", "normal", "inbox")), (Json{{"outcome", "shown"}, {"id", 42}}));
    EXPECT_EQ(notify(args("alice@example.org", "", "normal", kDigest)), (Json{{"outcome", "shown"}, {"id", 43}}));
    EXPECT_EQ(notify(args("Someone else's keys are published for your address", "", "critical", "inbox")),
              (Json{{"outcome", "shown"}, {"id", 44}}));

    // Urgency travels as a byte hint, 1 for normal and 2 for critical, and -1 leaves the display
    // time to the service.
    const std::string tail = ", ['default', 'Open'], {'urgency': <byte 0x01>}, -1)";
    // The ids trace the replacements: the first inbox notification replaces 0 and becomes 41, the
    // second replaces 41 and becomes 42. The message is another kind, so it starts at 0 and
    // becomes 43, and the last inbox one replaces 42, not 43. GVariant switches to double quotes
    // for the summary that contains an apostrophe.
    EXPECT_EQ(service.calls, (std::vector<std::string>{
        "('Hushbox', uint32 0, 'hushbox-test-icon', 'New message', 'Tom &amp; Jerry &lt;b&gt;lunch&lt;/b&gt; &gt; 3'" + tail,
        "('Hushbox', uint32 41, 'hushbox-test-icon', '3 new messages', ''" + tail,
        "('Hushbox', uint32 0, 'hushbox-test-icon', 'alice@example.org', ''" + tail,
        "('Hushbox', uint32 42, 'hushbox-test-icon', \"Someone else's keys are published for your address\", '', "
        "['default', 'Open'], {'urgency': <byte 0x02>}, -1)",
    }));
}

TEST_F(NotifyOverDbus, AClickOnOurNotificationShowsTheWindowAndTellsThePage) {
    RecordingService service;
    // Ids start at 41, so the message is 41 and the inbox notification 42. The clicks below rely
    // on that order.
    notify(args("New message", "", "normal", kDigest));
    notify(args("2 new messages", "", "normal", "inbox"));
    page_waits();

    service.emit("ActionInvoked", g_variant_new("(us)", 41u, "default"));
    // Showing comes before focusing, and the comparison also rules out further calls on the
    // window.
    EXPECT_EQ(app_.main.calls, (std::vector<std::string>{"show", "set_focus"}));
    EXPECT_EQ(page_answer_, (Json{{"events", {{{"type", "notification-opened"}, {"target", kDigest}}}}}));

    // Clicked while the page was not waiting: its next call gets it at once.
    service.emit("ActionInvoked", g_variant_new("(us)", 42u, "default"));
    // One wait gets one answer, and the first click used it up. Clearing the old value makes sure
    // the next check sees a new one.
    page_answer_.reset();
    page_waits();
    // No loop runs between the wait and this check, so the kept event must be delivered inside
    // wait itself.
    EXPECT_EQ(page_answer_, (Json{{"events", {{{"type", "notification-opened"}, {"target", "inbox"}}}}}));
}

TEST_F(NotifyOverDbus, OtherActionsUnknownIdsClosedNotificationsAndOtherSendersOpenNothing) {
    RecordingService service;
    notify(args("New message", "", "normal", "inbox"));
    notify(args("alice@example.org", "", "normal", kDigest));
    page_waits();

    // Five signals that must open nothing: another action on a live id, an id never shown,
    // parameters of the wrong type, the closing of 41, and then a proper click on that closed id.
    service.emit("ActionInvoked", g_variant_new("(us)", 41u, "open-attachment"));
    service.emit("ActionInvoked", g_variant_new("(us)", 7u, "default"));
    service.emit("ActionInvoked", g_variant_new("(s)", "default"));
    service.emit("NotificationClosed", g_variant_new("(uu)", 41u, 2u));
    service.emit("ActionInvoked", g_variant_new("(us)", 41u, "default"));

    // A client that does not own the service's name cannot pass for it.
    GDBusConnection* impostor = new_bus_connection();
    // Notification 42 is still open and the action is the right one, so the sender is the only
    // thing wrong with this signal.
    g_dbus_connection_emit_signal(impostor, nullptr, kPath, kInterface, "ActionInvoked", g_variant_new("(us)", 42u, "default"), nullptr);
    settle(impostor);
    g_dbus_connection_close_sync(impostor, nullptr, nullptr);
    g_object_unref(impostor);
    service.emit("ActionInvoked", g_variant_new("(us)", 99u, "default"));  // one more round, after the impostor's

    // Checked once after all the signals, so a reaction to any one of them fails here.
    EXPECT_TRUE(app_.main.calls.empty());
    EXPECT_EQ(page_answer_, std::nullopt);

    // The closed inbox notification is not replaced: the next one is new.
    notify(args("New message", "", "normal", "inbox"));
    // The first 24 characters end just inside the icon name, which is enough to cover the replaced
    // id. It is 0 because closing 41 cleared the inbox's latest id.
    EXPECT_EQ(service.calls.back().substr(0, 24), "('Hushbox', uint32 0, 'h");
}

TEST_F(NotifyOverDbus, WithoutAServiceTheAnswerIsUnavailable) {
    // No RecordingService is created here, so nothing on the test's bus answers under the service
    // name, and the callback must still come.
    EXPECT_EQ(notify(args("New message", "", "normal", "inbox")), (Json{{"outcome", "unavailable"}}));
}

TEST(NotifyOverDbusBound, AServiceThatNeverAnswersIsUnavailableWithinTheBound) {
    RecordingService silent(true);
    testing::FakeApp app;
    ShellEvents events;
    // A bound of 200 ms instead of the fixture's 5 seconds keeps the test short and well inside
    // the 30 seconds pump_until allows.
    DesktopNotifications notifications(app, events, 200ms);
    std::optional<Json> answer;
    notifications.show(read_notify_request(args("New message", "", "normal", "inbox")).value(),
                       [&answer](Json value) { answer = std::move(value); });
    pump_until([&] { return answer.has_value(); });
    EXPECT_EQ(answer, (Json{{"outcome", "unavailable"}}));
    // The call did reach the service, so the answer came from the time limit and not from a
    // missing service, and it was not sent again.
    EXPECT_EQ(silent.calls.size(), 1u);
}

}  // namespace
}  // namespace hushbox
