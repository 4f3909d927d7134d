// Tile paths as tlog-tiles writes them, decoded to the tile they name.
#include <gtest/gtest.h>

#include "services/directory/core/tile_address.hpp"

namespace hushbox::services {
namespace {

// Index groups have three digits, and an x marks those with more to follow: x001/x234/067 is 1 *
// 1000000 + 234 * 1000 + 67 = 1234067. Without a .p suffix the width is 256, a full tile; .p/255
// is one short of it. Entries paths carry no level and are expected to give 0. The last case is
// 2^64 - 1, the largest index 64 bits hold.
TEST(TileAddress, EveryFormOfThePathNamesItsTile) {
    struct Case {
        std::string path;
        bool entries;
        unsigned level;
        std::uint64_t index;
        std::uint64_t width;
    };
    for (const Case& item : std::vector<Case>{
             {"0/000", false, 0, 0, 256},
             {"0/000.p/1", false, 0, 0, 1},
             {"0/999.p/255", false, 0, 999, 255},
             {"1/x001/000", false, 1, 1000, 256},
             {"2/x001/x234/067", false, 2, 1234067, 256},
             {"5/x001/x234/067.p/8", false, 5, 1234067, 8},
             {"entries/x123/456.p/200", true, 0, 123456, 200},
             {"entries/x018/x446/x744/x073/x709/x551/615", true, 0, 18446744073709551615u, 256},
         }) {
        SCOPED_TRACE(item.path);
        const auto address = parse_tile_path(item.path);
        ASSERT_TRUE(address);
        EXPECT_EQ(address->entries, item.entries);
        EXPECT_EQ(address->level, item.level);
        EXPECT_EQ(address->index, item.index);
        EXPECT_EQ(address->width, item.width);
        EXPECT_EQ(address->full(), item.width == 256);
    }
}

}  // namespace
}  // namespace hushbox::services
