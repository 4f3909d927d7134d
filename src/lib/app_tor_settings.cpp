#include "lib/app_tor_settings.hpp"

#include "config/shell_config.hpp"
#include "tor/tor_settings.hpp"

namespace hushbox {

tor_layer::TorConfig app_tor_settings() { return tor::tor_settings(config::shell_config().identifier); }

}  // namespace hushbox
