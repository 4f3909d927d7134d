#pragma once
// The compiled-in configuration of the shell: product identity, the one window, security settings.
#include <string>
#include <vector>

namespace hushbox::config {

struct WindowSettings {
    std::string label;
    std::string start_page;
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool create_at_start = true;
    bool visible = true;
    bool focused = true;
    bool resizable = true;
    bool closable = true;
    bool decorated = true;
    bool centred = false;
};

struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowSettings> windows;
    std::string content_security_policy;  // sent with every response of the app's origin
};

ShellConfig shell_config();

}  // namespace hushbox::config
