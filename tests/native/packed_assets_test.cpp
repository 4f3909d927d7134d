// The product's packed front end leaves out every development control (start over, which wipes
// the device's identity with one press, and going on without a directory entry, a dead end);
// the development/test packing carries them.
#include <gtest/gtest.h>

#include <string>

#include "config/asset_store.hpp"
#include "config/lookup_asset.hpp"

namespace hushbox::config {
namespace {

// How many packed files contain the text, each read back through lookup_asset.
int files_containing(const AssetStore& store, const std::string& text) {
    int found = 0;
    for (const AssetEntry& entry : store.entries) {
        const auto asset = lookup_asset(store, entry.path);
        EXPECT_TRUE(asset.has_value()) << entry.path;
        if (asset && asset->bytes.find(text) != std::string::npos) ++found;
    }
    return found;
}

TEST(PackedAssets, ProductLeavesOutEveryDevelopmentControlAndTestFlavourHasThem) {
    ASSERT_NE(compiled_assets().find("/index.html"), nullptr);
    for (const char* text : {"dev only", "Start over", "Continue anyway"}) {
        EXPECT_EQ(files_containing(compiled_assets(), text), 0) << text;
        EXPECT_GT(files_containing(compiled_test_assets(), text), 0) << text;
    }
}

TEST(PackedAssets, BothCarryTheSameScreens) {
    for (const char* text : {"Keys & directory status", "Unlock your keys", "proof verified locally", "Publish again"}) {
        EXPECT_GT(files_containing(compiled_assets(), text), 0) << text;
        EXPECT_GT(files_containing(compiled_test_assets(), text), 0) << text;
    }
}

}  // namespace
}  // namespace hushbox::config
