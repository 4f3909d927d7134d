#pragma once
// The compiled-in configuration of the shell: product identity, the one window, security settings.
#include <string>
#include <vector>

#include "base/window_settings.hpp"

namespace hushbox::config {

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    std::string content_security_policy;  // sent with every response of the app's origin
};

ShellConfig shell_config();

}  // namespace hushbox::config
