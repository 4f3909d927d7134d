// The product's packed front end leaves out the start-over controls, which wipe the device's
// identity with one press; the development/test packing carries them.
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

TEST(PackedAssets, ProductLeavesOutStartOverAndTestFlavourHasIt) {
    ASSERT_NE(compiled_assets().find("/index.html"), nullptr);
    EXPECT_EQ(files_containing(compiled_assets(), "Start over"), 0);
    EXPECT_GT(files_containing(compiled_test_assets(), "Start over"), 0);
}

TEST(PackedAssets, BothCarryTheSameScreens) {
    for (const char* text : {"Keys & directory status", "Unlock your keys", "proof verified locally"}) {
        EXPECT_GT(files_containing(compiled_assets(), text), 0) << text;
        EXPECT_GT(files_containing(compiled_test_assets(), text), 0) << text;
    }
}

}  // namespace
}  // namespace hushbox::config
