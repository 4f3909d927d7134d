/*
 * Builds the shell's configuration from constants, deriving only the security policy, from the
 * directory's base URL.
 */
#include "config/shell_config.hpp"

#include "config/content_security_policy.hpp"

namespace hushbox::config {

ShellConfig shell_config() {
    WindowSettings main_window;
    main_window.label = "main";
    // Written without a leading slash, because build_context adds one and fails if the store lacks
    // that page.
    main_window.start_page = "index.html";
    main_window.title = "Hushbox";
    main_window.width = 560;
    main_window.height = 820;
    main_window.min_width = 480;
    main_window.min_height = 640;
    return ShellConfig{
        .product_name = "Hushbox",
        .version = "0.1.0",
        .identifier = "app.hushbox.desktop",
        .windows = {main_window},
        .content_security_policy = content_security_policy(HUSHBOX_DIRECTORY_BASE_URL),
    };
}

}  // namespace hushbox::config
