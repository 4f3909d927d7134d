/*
 * Rebuilds the directory's log from its tiles and cross-checks them. For each stretch of up to 256
 * leaves, mirror_log fetches a hash tile and an entries bundle, matches every entry to its hash,
 * and collects both. The collected hashes then serve to check level 1 and to compute the root.
 * Problems are recorded as test failures without stopping the walk, so the returned log may be
 * shorter than the tree size asked for.
 */
#include "tests/services/support/log_mirror.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "services/common/bytes.hpp"
#include "tests/services/support/merkle_check.hpp"

namespace hushbox::test {
namespace {

constexpr std::uint64_t kWidth = 256;
const std::string kImmutable = "public, max-age=31536000, immutable";

// Uses EXPECT and ADD_FAILURE because a gtest ASSERT cannot be used in a function that returns a
// value. Without an answer the result is empty, which the callers' size checks then report too.
std::string fetch_tile(httplib::SSLClient& client, const std::string& path, bool full) {
    SCOPED_TRACE(path);
    auto answer = client.Get(path);
    if (!answer) {
        ADD_FAILURE() << "no answer";
        return {};
    }
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(answer->get_header_value_count("Cache-Control"), 1u);
    EXPECT_EQ(answer->get_header_value("Cache-Control"), full ? kImmutable : "no-store");
    return answer->body;
}

// Entries each after their length as 2 bytes big-endian, nothing else.
std::vector<std::string> bundle_entries(const std::string& bundle) {
    std::vector<std::string> entries;
    std::size_t at = 0;
    while (at + 2 <= bundle.size()) {
        const std::size_t length = (std::uint8_t(bundle[at]) << 8) | std::uint8_t(bundle[at + 1]);
        // An entry that claims more bytes than are left stops the loop, and the check below then
        // fails because at has not reached the end.
        if (at + 2 + length > bundle.size()) break;
        entries.push_back(bundle.substr(at + 2, length));
        at += 2 + length;
    }
    EXPECT_EQ(at, bundle.size()) << "the bundle ends inside an entry";
    return entries;
}

std::string subtree_root(const std::vector<std::string>& hashes, std::size_t start, std::size_t count) {
    if (count == 1) return hashes[start];
    // The left part takes the largest power of two below count, so 5 leaves split 4 + 1 and 8
    // split 4 + 4. count must be at least 1.
    std::size_t split = 1;
    while (split * 2 < count) split *= 2;
    return node_hash(subtree_root(hashes, start, split), subtree_root(hashes, start + split, count - split));
}

}  // namespace

// Index 1234067 at full width ends in x001/x234/067, and index 5 with width 88 in 005.p/88. The do
// loop runs at least once, so index 0 still yields the group 000.
std::string tile_path(const std::string& level, std::uint64_t index, std::uint64_t width) {
    std::vector<std::string> groups;
    do {
        char group[4];
        std::snprintf(group, sizeof group, "%03u", static_cast<unsigned>(index % 1000));
        groups.insert(groups.begin(), group);
        index /= 1000;
    } while (index > 0);
    std::string path = "/v1/directory/log/tile/" + level + "/";
    for (std::size_t i = 0; i + 1 < groups.size(); ++i) path += "x" + groups[i] + "/";
    path += groups.back();
    if (width < kWidth) path += ".p/" + std::to_string(width);
    return path;
}

std::string merkle_root(const std::vector<std::string>& leaf_hashes) {
    if (leaf_hashes.empty()) return std::string(services::as_view(services::sha256("")));
    return subtree_root(leaf_hashes, 0, leaf_hashes.size());
}

MirroredLog mirror_log(httplib::SSLClient& client, std::uint64_t tree_size) {
    MirroredLog log;
    for (std::uint64_t index = 0; index * kWidth < tree_size; ++index) {
        // A tree of 600 leaves gives widths 256, 256 and 88; only the last tile can be partial.
        const std::uint64_t width = std::min(kWidth, tree_size - index * kWidth);
        const std::string hashes = fetch_tile(client, tile_path("0", index, width), width == kWidth);
        const std::string bundle = fetch_tile(client, tile_path("entries", index, width), width == kWidth);
        log.tiles.push_back(hashes);
        log.tiles.push_back(bundle);
        EXPECT_EQ(hashes.size(), width * 32) << tile_path("0", index, width);
        const std::vector<std::string> entries = bundle_entries(bundle);
        EXPECT_EQ(entries.size(), width) << tile_path("entries", index, width);
        // Bounded by both inputs, so a short tile or bundle, already reported above, is not read
        // past its end.
        for (std::size_t i = 0; i < entries.size() && (i + 1) * 32 <= hashes.size(); ++i) {
            const std::string leaf_hash = hashes.substr(i * 32, 32);
            EXPECT_EQ(leaf_hash, std::string(services::as_view(services::sha256_prefixed(0x00, entries[i]))))
                << "entry " << index * kWidth + i << " does not hash to its level-0 tile";
            log.leaves.push_back(entries[i]);
            log.leaf_hashes.push_back(leaf_hash);
        }
    }
    // Level 1 holds the root of each full level-0 tile.
    const std::uint64_t level_one = tree_size / kWidth;
    // subtree_root does not check bounds, so level 1 is compared only when every leaf hash was
    // collected. A single tile is read, which holds at most 256 hashes.
    if (level_one > 0 && log.leaf_hashes.size() == tree_size) {
        const std::string tile = fetch_tile(client, tile_path("1", 0, level_one), level_one == kWidth);
        log.tiles.push_back(tile);
        EXPECT_EQ(tile.size(), level_one * 32);
        for (std::uint64_t i = 0; i < level_one && (i + 1) * 32 <= tile.size(); ++i) {
            EXPECT_EQ(tile.substr(i * 32, 32), subtree_root(log.leaf_hashes, i * kWidth, kWidth))
                << "level-1 hash " << i;
        }
    }
    log.root = merkle_root(log.leaf_hashes);
    return log;
}

}  // namespace hushbox::test
