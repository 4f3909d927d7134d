#pragma once
// Everything besides code that the shell needs, handed over as one value at start.
#include "config/asset_store.hpp"
#include "config/shell_config.hpp"
#include "base/result.hpp"

namespace hushbox::config {

struct Context {
    ShellConfig config;
    const AssetStore* assets = nullptr;
    CorePermissionSet permissions;
};

// Fails when the compiled-in pieces do not fit together (no start page, no window).
Result<Context> build_context();

}  // namespace hushbox::config
