#pragma once
// What the witness computes of a log's Merkle tree (RFC 9162 hashing): the check of a
// consistency proof, and the tree's right edge, from which the root of every size it grows to
// follows without keeping the leaves.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/common/bytes.hpp"

namespace hushbox::services {

// RFC 9162 §2.1.4.2, with tlog-witness's additions: from size 0 only the empty proof, between
// equal sizes only the empty proof and equal roots.
bool consistency_verifies(std::uint64_t old_size, std::uint64_t new_size, const Digest& old_root,
                          const Digest& new_root, const std::vector<Digest>& proof);

// The roots of the complete subtrees the leaves so far fall into, largest first: one per bit
// set in the size.
class TreeEdge {
public:
    TreeEdge() = default;
    // Nothing unless `hashes` has one hash per bit set in `size`.
    static std::optional<TreeEdge> from(std::uint64_t size, std::vector<Digest> hashes);

    void append(const Digest& leaf);
    std::uint64_t size() const { return size_; }
    const std::vector<Digest>& hashes() const { return hashes_; }
    // SHA-256 of nothing for the empty tree.
    Digest root() const;

private:
    std::uint64_t size_ = 0;
    std::vector<Digest> hashes_;
};

// The hashes one after another, and back.
std::string joined_hashes(const std::vector<Digest>& hashes);
std::optional<std::vector<Digest>> split_hashes(std::string_view bytes);

}  // namespace hushbox::services
