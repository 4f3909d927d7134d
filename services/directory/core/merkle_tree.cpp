/*
 * Keeps one row of hashes per level and extends the rows as leaves arrive. Roots and both kinds of
 * proof split a leaf range at the largest power of two below its width, read complete subtrees
 * straight from the rows and hash only along the unfinished right edge.
 */
#include "services/directory/core/merkle_tree.hpp"

#include <bit>

namespace hushbox::services {
namespace {

// The largest power of two strictly below count (count >= 2).
std::uint64_t split_point(std::uint64_t count) { return std::bit_floor(count - 1); }

}  // namespace

void MerkleTree::append(const Digest& leaf_hash) {
    if (levels_.empty()) levels_.emplace_back();
    levels_[0].push_back(leaf_hash);
    // An even row has just gained a full pair, whose parent goes one level up; an odd row ends the
    // climb. The fourth leaf makes the rows 4, 2 and 1 long. The reference to the row is taken
    // after emplace_back, which may move the rows.
    for (std::size_t level = 0; levels_[level].size() % 2 == 0; ++level) {
        if (level + 1 == levels_.size()) levels_.emplace_back();
        const auto& row = levels_[level];
        levels_[level + 1].push_back(merkle_node_hash(row[row.size() - 2], row[row.size() - 1]));
    }
}

void MerkleTree::truncate(std::uint64_t tree_size) {
    // A level holds one hash per complete subtree, so cutting 7 leaves to 5 turns rows of 7, 3, 1
    // into 5, 2, 1. A tree_size above size() would add blank hashes.
    for (std::size_t level = 0; level < levels_.size(); ++level) levels_[level].resize(tree_size >> level);
    while (!levels_.empty() && levels_.back().empty()) levels_.pop_back();
}

// The count must be at least 1, because zero has no split point.
Digest MerkleTree::subtree(std::uint64_t start, std::uint64_t count) const {
    if (std::has_single_bit(count)) {
        // Subtrees on the recursion of RFC 9162 start at a multiple of their width.
        return levels_[std::countr_zero(count)][start / count];
    }
    const std::uint64_t k = split_point(count);
    return merkle_node_hash(subtree(start, k), subtree(start + k, count - k));
}

Digest MerkleTree::root(std::uint64_t tree_size) const {
    if (tree_size == 0) return sha256("");
    return subtree(0, tree_size);
}

// The index is relative to start. Siblings are pushed after the recursion, so the proof runs from
// the leaf upwards: leaf 0 of 3 yields leaf 1, then leaf 2.
void MerkleTree::path(std::uint64_t index, std::uint64_t start, std::uint64_t count, std::vector<Digest>& out) const {
    if (count <= 1) return;
    const std::uint64_t k = split_point(count);
    if (index < k) {
        path(index, start, k, out);
        out.push_back(subtree(start + k, count - k));
    } else {
        path(index - k, start + k, count - k, out);
        out.push_back(subtree(start, k));
    }
}

std::vector<Digest> MerkleTree::inclusion_proof(std::uint64_t index, std::uint64_t tree_size) const {
    std::vector<Digest> out;
    path(index, 0, tree_size, out);
    return out;
}

// The flag stays true while the range still begins at leaf 0, where reaching the older size means
// the older root itself, which the verifier already has and which is left out. From 3 to 4 leaves
// the proof is leaf 2, leaf 3, then the node over leaves 0 and 1.
void MerkleTree::subproof(std::uint64_t older, std::uint64_t start, std::uint64_t count, bool whole,
                          std::vector<Digest>& out) const {
    if (older == count) {
        if (!whole) out.push_back(subtree(start, count));
        return;
    }
    const std::uint64_t k = split_point(count);
    if (older <= k) {
        subproof(older, start, k, whole, out);
        out.push_back(subtree(start + k, count - k));
    } else {
        subproof(older - k, start + k, count - k, false, out);
        out.push_back(subtree(start, k));
    }
}

std::vector<Digest> MerkleTree::consistency_proof(std::uint64_t older, std::uint64_t newer) const {
    std::vector<Digest> out;
    if (older < newer) subproof(older, 0, newer, true, out);
    return out;
}

}  // namespace hushbox::services
