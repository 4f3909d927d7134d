/*
 * Gives a D-Bus service and its signal calls one shared set of bus name, object path, interface
 * and introspection XML, so that what is registered and what is emitted agree.
 */
#pragma once
// The part of org.freedesktop.Notifications that the tests' stand-in services serve.

namespace notification_service {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// The argument types are a contract: Notify takes (susssasa{sv}i), and its handler has to answer
// with a single unsigned id, (u).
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

}  // namespace notification_service
