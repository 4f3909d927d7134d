/*
 * Takes the Tor defaults for the configured identifier and replaces their extra torrc lines with
 * the flavour's.
 */
#include "lib/app_tor_settings.hpp"

#include "config/shell_config.hpp"
#include "lib/flavour.hpp"

namespace hushbox {

tor_layer::TorSettings app_tor_settings() {
    tor_layer::TorSettings settings = tor_layer::default_settings(config::shell_config().identifier);
    settings.extra_torrc_lines = flavour().extra_torrc_lines;
    return settings;
}

}  // namespace hushbox
