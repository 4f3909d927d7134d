#pragma once
// An append-only Merkle tree with the hashing of RFC 9162: leaf = SHA-256(0x00 || data),
// node = SHA-256(0x01 || left || right). Every complete subtree is kept, so roots and
// proofs for any earlier size cost O(log n) hashes.
#include <cstdint>
#include <vector>

#include "services/common/bytes.hpp"
#include "services/common/merkle_node_hash.hpp"

namespace hushbox::services {

class MerkleTree {
public:
    void append(const Digest& leaf_hash);
    // Drops the leaves from tree_size on (used to undo an append that was never published).
    void truncate(std::uint64_t tree_size);
    std::uint64_t size() const { return levels_.empty() ? 0 : levels_[0].size(); }
    const Digest& leaf(std::uint64_t index) const { return levels_[0][index]; }
    // The hash of the complete subtree of 2^level leaves from index * 2^level on; the caller
    // keeps (index + 1) * 2^level <= size().
    const Digest& node(unsigned level, std::uint64_t index) const { return levels_[level][index]; }

    // The caller keeps 0 <= index < tree_size <= size(), and 0 < older <= newer <= size().
    Digest root(std::uint64_t tree_size) const;
    std::vector<Digest> inclusion_proof(std::uint64_t index, std::uint64_t tree_size) const;
    std::vector<Digest> consistency_proof(std::uint64_t older, std::uint64_t newer) const;

private:
    Digest subtree(std::uint64_t start, std::uint64_t count) const;
    void path(std::uint64_t index, std::uint64_t start, std::uint64_t count, std::vector<Digest>& out) const;
    void subproof(std::uint64_t older, std::uint64_t start, std::uint64_t count, bool whole,
                  std::vector<Digest>& out) const;

    // levels_[k][i] is the hash of leaves [i * 2^k, (i + 1) * 2^k).
    std::vector<std::vector<Digest>> levels_;
};

}  // namespace hushbox::services
