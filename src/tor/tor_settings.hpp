#pragma once
#include "platform/tor/tor_config.hpp"

namespace hushbox::tor {

// The client configuration: the per-user defaults, plus the private test network's lines in the
// development and test flavour.
tor_layer::TorConfig tor_settings();

}  // namespace hushbox::tor
