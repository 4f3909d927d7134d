#include "config/context.hpp"

#include <cstdlib>
#include <string_view>

namespace hushbox::config {

Result<Context> build_context() {
#ifdef HUSHBOX_TEST_FLAVOUR
    // Lets the end-to-end suite see the start-up failure path of a broken build.
    if (const char* fault = std::getenv("HUSHBOX_TEST_BREAK_CONTEXT"); fault && std::string_view(fault) == "1") {
        return error("asset store has no start page");
    }
    // The development/test build of the front end, with its development-only controls.
    const AssetStore& assets = compiled_test_assets();
#else
    const AssetStore& assets = compiled_assets();
#endif
    Context context{shell_config(), &assets, core_permissions()};
    if (context.config.windows.empty()) return error("no window is configured");
    for (const WindowSettings& window : context.config.windows) {
        if (!context.assets->find("/" + window.start_page)) {
            return error("asset store has no " + window.start_page + " for window " + window.label);
        }
    }
    return context;
}

}  // namespace hushbox::config
