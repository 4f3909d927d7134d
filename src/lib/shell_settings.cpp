#include "lib/shell_settings.hpp"

#include "config/lookup_asset.hpp"

namespace hushbox {
namespace {

shell::WindowSettings window_settings(const config::WindowSettings& window) {
    return shell::WindowSettings{
        .label = window.label,
        .start_page = window.start_page,
        .title = window.title,
        .width = window.width,
        .height = window.height,
        .min_width = window.min_width,
        .min_height = window.min_height,
        .create_at_start = window.create_at_start,
        .visible = window.visible,
        .focused = window.focused,
        .resizable = window.resizable,
        .closable = window.closable,
        .decorated = window.decorated,
        .centred = window.centred,
    };
}

}  // namespace

shell::AppSettings shell_settings(const config::Context& context, const shell::TestControls& test_controls) {
    shell::AppSettings settings{
        .product_name = context.config.product_name,
        .identifier = context.config.identifier,
        .content_security_policy = context.config.content_security_policy,
        .test_controls = test_controls,
    };
    for (const config::WindowSettings& window : context.config.windows) settings.windows.push_back(window_settings(window));
    settings.assets = [store = context.assets](std::string_view path) -> std::optional<shell::Asset> {
        auto asset = config::lookup_asset(*store, path);
        if (!asset) return std::nullopt;
        return shell::Asset{std::move(asset->bytes), std::move(asset->content_type)};
    };
    return settings;
}

}  // namespace hushbox
