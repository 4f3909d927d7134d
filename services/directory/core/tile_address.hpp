#pragma once
// Which tile a request names (C2SP tlog-tiles "Merkle Tree" and "Log Entries"): the path after
// the log's prefix and "tile/", either "<L>/<N>[.p/<W>]" for hashes or "entries/<N>[.p/<W>]".
#include <cstdint>
#include <optional>
#include <string_view>

namespace hushbox::services {

// Tiles are 8 levels of the tree high: 256 hashes (or entries) wide when full.
constexpr std::uint64_t kTileWidth = 256;

struct TileAddress {
    bool entries = false;     // an entries bundle; otherwise a tile of hashes
    std::uint8_t level = 0;   // of a hash tile: 0 to 5, its hashes are of tree level 8 * level
    std::uint64_t index = 0;  // N: the tile's position in its level
    std::uint64_t width = kTileWidth;  // 1 to 255 for a partial tile
    bool full() const { return width == kTileWidth; }
};

// The address a path names, or nothing when the path is not one tlog-tiles allows: levels as
// decimal 0 to 5, N as 3-digit groups all but the last prefixed "x"
// (no leading all-zero group, at most what 64 bits hold), W as decimal 1 to 255 without leading
// zeros. The path's length is bounded by that form, so parsing never costs more than a few
// dozen characters.
std::optional<TileAddress> parse_tile_path(std::string_view path);

}  // namespace hushbox::services
