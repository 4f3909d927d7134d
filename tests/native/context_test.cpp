// The compiled-in context checks the packed pages a program links against its windows.
#include <gtest/gtest.h>

#include "config/context.hpp"

namespace hushbox::config {
namespace {

// The expected address shows the context points at the very store it was given, so that store has
// to outlive it.
TEST(Context, BuildsFromThePackedPagesItIsGiven) {
    const auto context = build_context(compiled_assets());
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->assets, &compiled_assets());
    EXPECT_FALSE(context->config.windows.empty());
}

TEST(Context, RefusesPagesWithoutAnyFileAndPagesWithoutTheStartPage) {
    // One unrelated file makes the store non-empty, so this case gets past the empty-store error
    // and has to fail on the missing index.html instead. The two cases therefore expect different
    // messages.
    const AssetEntry unrelated[] = {{"/favicon.svg", {}}};
    const struct {
        AssetStore pages;
        const char* failure;
    } cases[] = {
        {AssetStore{}, "asset store has no start page"},
        {AssetStore{unrelated}, "asset store has no index.html for window main"},
    };
    for (const auto& [pages, failure] : cases) {
        const auto context = build_context(pages);
        ASSERT_FALSE(context) << failure;
        EXPECT_EQ(context.error(), failure);
    }
}

}  // namespace
}  // namespace hushbox::config
