#pragma once
// What the shell is built with: the compiled-in context, served through lookup_asset, and the
// flavour's test controls.
#include "config/context.hpp"
#include "platform/shell/app_settings.hpp"

namespace hushbox {

shell::AppSettings shell_settings(const config::Context& context, const shell::TestControls& test_controls);

}  // namespace hushbox
