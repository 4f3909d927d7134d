#pragma once
// The front-end files, compiled into the program Brotli-compressed (generated at build time).
#include <cstdint>
#include <span>
#include <string_view>

namespace hushbox::config {

struct AssetEntry {
    std::string_view path;  // absolute key, e.g. "/index.html"
    std::span<const std::uint8_t> compressed;
};

struct AssetStore {
    std::span<const AssetEntry> entries;

    const AssetEntry* find(std::string_view path) const {
        for (const AssetEntry& entry : entries) {
            if (entry.path == path) return &entry;
        }
        return nullptr;
    }
};

// Defined by the generated packing of the front end's build output.
const AssetStore& compiled_assets();

}  // namespace hushbox::config
