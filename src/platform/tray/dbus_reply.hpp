#pragma once
#include <gio/gio.h>

#include <functional>

namespace hushbox::tray {

// Runs then on the main loop once the replies already queued on the connection are sent, so a
// handler that ends the process (Quit) does not swallow the answer to the call that asked for it.
void after_replies_sent(GDBusConnection* connection, std::function<void()> then);

}  // namespace hushbox::tray
