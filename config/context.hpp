#pragma once
// Everything besides code that the shell needs, handed over as one value at start.
#include "config/asset_store.hpp"
#include "config/shell_config.hpp"
#include "base/result.hpp"

namespace hushbox::config {

struct Context {
    ShellConfig config;
    const AssetStore* assets = nullptr;
};

// Fails when the compiled-in configuration and the packed pages do not fit together (no page at
// all, no window, a window without its start page).
Result<Context> build_context(const AssetStore& assets);

}  // namespace hushbox::config
