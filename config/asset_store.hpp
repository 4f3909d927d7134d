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

// Defined by the generated packings of the front end's build output: the product's, and the
// development/test build's, which also carries the development-only controls. A program links one.
const AssetStore& compiled_assets();
const AssetStore& compiled_test_assets();

}  // namespace hushbox::config
