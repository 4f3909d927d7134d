#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "config/asset_store.hpp"

namespace hushbox::config {

struct Asset {
    std::string bytes;
    std::string content_type;
};

// Serves a path of the application origin from the store; unknown paths fall back to the start page.
std::optional<Asset> lookup_asset(const AssetStore& store, std::string_view requested_path);

}  // namespace hushbox::config
