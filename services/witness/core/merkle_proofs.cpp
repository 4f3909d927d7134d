/*
 * Checks that one tree of leaf hashes extends another, and grows a tree leaf by leaf while holding
 * only the roots of its complete subtrees. The proof check rebuilds both roots in one walk up the
 * proof. TreeEdge keeps one hash for each bit set in its size, which append and root both rely on.
 */
#include "services/witness/core/merkle_proofs.hpp"

#include <algorithm>
#include <bit>

#include "services/common/merkle_node_hash.hpp"

namespace hushbox::services {

bool consistency_verifies(std::uint64_t old_size, std::uint64_t new_size, const Digest& old_root,
                          const Digest& new_root, const std::vector<Digest>& proof) {
    if (old_size > new_size) return false;
    if (old_size == new_size) return proof.empty() && old_root == new_root;
    // Every tree extends the empty one, so neither root is looked at here.
    if (old_size == 0) return proof.empty();
    if (proof.empty()) return false;
    std::vector<Digest> path = proof;
    // An old size that is a power of two is one whole subtree, whose root the proof leaves out;
    // the walk starts from it.
    if (std::has_single_bit(old_size)) path.insert(path.begin(), old_root);
    std::uint64_t fn = old_size - 1;
    std::uint64_t sn = new_size - 1;
    // Levels where the old tree's last node is a right child lie inside the first path hash. From
    // 6 to 8, fn and sn go from 5 and 7 to 2 and 3.
    while (fn & 1) {
        fn >>= 1;
        sn >>= 1;
    }
    Digest fr = path[0];
    Digest sr = path[0];
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (sn == 0) return false;
        if ((fn & 1) || fn == sn) {
            fr = merkle_node_hash(path[i], fr);
            sr = merkle_node_hash(path[i], sr);
            while (!(fn & 1) && fn != 0) {
                fn >>= 1;
                sn >>= 1;
            }
        } else {
            sr = merkle_node_hash(sr, path[i]);
        }
        fn >>= 1;
        sn >>= 1;
    }
    return fr == old_root && sr == new_root && sn == 0;
}

std::optional<TreeEdge> TreeEdge::from(std::uint64_t size, std::vector<Digest> hashes) {
    if (hashes.size() != static_cast<std::size_t>(std::popcount(size))) return std::nullopt;
    TreeEdge edge;
    edge.size_ = size;
    edge.hashes_ = std::move(hashes);
    return edge;
}

void TreeEdge::append(const Digest& leaf) {
    hashes_.push_back(leaf);
    // Each trailing one bit of the old size is a subtree of the new leaf's height to merge with.
    for (std::uint64_t merged = size_; merged & 1; merged >>= 1) {
        // At size 3 the new leaf merges twice, leaving one hash for size 4.
        const Digest right = hashes_.back();
        hashes_.pop_back();
        hashes_.back() = merkle_node_hash(hashes_.back(), right);
    }
    ++size_;
}

Digest TreeEdge::root() const {
    if (hashes_.empty()) return sha256("");
    Digest root = hashes_.back();
    // Folds from the smallest subtree leftwards: size 7 gives H(four, H(two, one)).
    for (auto it = hashes_.rbegin() + 1; it != hashes_.rend(); ++it) root = merkle_node_hash(*it, root);
    return root;
}

std::string joined_hashes(const std::vector<Digest>& hashes) {
    std::string out;
    for (const Digest& hash : hashes) out += as_view(hash);
    return out;
}

std::optional<std::vector<Digest>> split_hashes(std::string_view bytes) {
    // A partial trailing hash fails the whole split; empty input gives an empty list.
    if (bytes.size() % Digest{}.size() != 0) return std::nullopt;
    std::vector<Digest> hashes(bytes.size() / Digest{}.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        std::copy_n(bytes.begin() + i * Digest{}.size(), Digest{}.size(), hashes[i].begin());
    }
    return hashes;
}

}  // namespace hushbox::services
