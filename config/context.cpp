/*
 * Checks at start that each configured window can open its page. The context keeps a pointer to
 * the store, which must therefore outlive it.
 */
#include "config/context.hpp"

namespace hushbox::config {

Result<Context> build_context(const AssetStore& assets) {
    if (assets.entries.empty()) return error("asset store has no start page");
    Context context{shell_config(), &assets};
    if (context.config.windows.empty()) return error("no window is configured");
    for (const WindowSettings& window : context.config.windows) {
        // Store keys are absolute while start pages are not: "index.html" is looked up as
        // "/index.html".
        if (!context.assets->find("/" + window.start_page)) {
            return error("asset store has no " + window.start_page + " for window " + window.label);
        }
    }
    return context;
}

}  // namespace hushbox::config
