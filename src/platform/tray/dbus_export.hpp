#pragma once
#include <gio/gio.h>

#include <string>

#include "base/result.hpp"

namespace hushbox::tray {

// Serves the one interface that `introspection_xml` describes at `path`, calling `vtable`'s
// handlers with `handler_data`. Fails with `what` + " export failed: " and GDBus's reason.
Result<void> export_object(GDBusConnection* connection, const char* path, const char* introspection_xml,
                           const GDBusInterfaceVTable& vtable, gpointer handler_data, const std::string& what);

}  // namespace hushbox::tray
