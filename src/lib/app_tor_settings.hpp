#pragma once
// The Tor transport's settings for this application: the transport knows no configuration of
// ours, so the entry hands it the application id.
#include "platform/tor/tor_config.hpp"

namespace hushbox {

tor_layer::TorConfig app_tor_settings();

}  // namespace hushbox
