#pragma once
#include <string_view>

#include "platform/tor/tor_config.hpp"

namespace hushbox::tor {

// The client configuration under the application's id: the per-user defaults, plus the private
// test network's lines in the development and test flavour.
tor_layer::TorConfig tor_settings(std::string_view app_id);

}  // namespace hushbox::tor
