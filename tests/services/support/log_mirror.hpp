#pragma once
// A mirror of the directory's log read only through its public formats (C2SP tlog-tiles and
// tlog-checkpoint), written from those formats independently of the service: it fetches every
// tile a tree size needs, checks their form and caching, and recomputes the root from them.
#include <httplib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace hushbox::test {

// tile/<L>/<N>[.p/<W>] or tile/entries/<N>[.p/<W>] under /v1/directory/log/, with N in
// 3-digit groups, all but the last prefixed "x"; width 256 is a full tile.
std::string tile_path(const std::string& level, std::uint64_t index, std::uint64_t width);

struct MirroredLog {
    std::vector<std::string> leaves;       // canonical leaf bytes, in leaf order
    std::vector<std::string> leaf_hashes;  // from the level-0 tiles
    std::string root;                      // recomputed from the tiles (RFC 9162)
    std::vector<std::string> tiles;        // every tile's bytes, in the order fetched
};

// Reads every level-0 hash tile and entries bundle of a tree of this size, and the level-1
// tile above them; a test failure for any tile that is missing, malformed, inconsistent with
// the others, or cached other than its kind allows (full: immutable; partial: no-store).
MirroredLog mirror_log(httplib::SSLClient& client, std::uint64_t tree_size);

// RFC 9162 root of the leaf hashes (the empty tree's is SHA-256 of nothing).
std::string merkle_root(const std::vector<std::string>& leaf_hashes);

}  // namespace hushbox::test
