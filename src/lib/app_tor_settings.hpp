#pragma once
// The Tor transport's settings for this application: tor's per-user places under the application
// id, and the flavour's extra torrc lines.
#include "platform/tor/tor_settings.hpp"

namespace hushbox {

tor_layer::TorSettings app_tor_settings();

}  // namespace hushbox
