#pragma once
// What the shell is built with: the product's identity, its windows, and where its pages come from.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/window_settings.hpp"
#include "platform/shell/test_controls.hpp"

namespace hushbox::shell {

struct Asset {
    std::string bytes;
    std::string content_type;
};

// Serves a path of the application origin; nothing means the path is not found.
using AssetSource = std::function<std::optional<Asset>(std::string_view path)>;

struct AppSettings {
    std::string product_name;
    std::string identifier;
    std::vector<WindowSettings> windows;
    std::string content_security_policy;  // sent with every response of the app's origin
    AssetSource assets;
    TestControls test_controls;
};

}  // namespace hushbox::shell
