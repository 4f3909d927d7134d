/*
 * Copies the compiled-in configuration and the test controls into the shell's settings and adds
 * the function through which the shell fetches assets.
 */
#include "lib/shell_settings.hpp"

#include "config/lookup_asset.hpp"

namespace hushbox {

shell::AppSettings shell_settings(const config::Context& context, const shell::TestControls& test_controls) {
    shell::AppSettings settings{
        .product_name = context.config.product_name,
        .identifier = context.config.identifier,
        .windows = context.config.windows,
        .content_security_policy = context.config.content_security_policy,
        .test_controls = test_controls,
    };
    // The function captures its own copy of the assets handle, so it does not refer to `context`
    // once this call has returned.
    settings.assets = [store = context.assets](std::string_view path) -> std::optional<shell::Asset> {
        auto asset = config::lookup_asset(*store, path);
        if (!asset) return std::nullopt;
        return shell::Asset{std::move(asset->bytes), std::move(asset->content_type)};
    };
    return settings;
}

}  // namespace hushbox
