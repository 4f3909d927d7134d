/*
 * Recomputes Merkle roots from proofs and compares them with the roots given. Both verifiers fold
 * the path upwards through node_hash, and the bits of the leaf positions decide on which side each
 * hash goes. A proof of the wrong length is refused, not just one with a wrong hash.
 */
#include "tests/services/support/merkle_check.hpp"

#include <openssl/sha.h>

#include <bit>

namespace hushbox::test {

Bytes hex_bytes(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes node_hash(const Bytes& left, const Bytes& right) {
    // The 0x01 prefix keeps inner nodes distinct from leaves, which are hashed with 0x00.
    Bytes input = "\x01" + left + right;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    return Bytes(reinterpret_cast<const char*>(digest), sizeof digest);
}

bool verify_inclusion(std::uint64_t leaf_index, std::uint64_t tree_size, const Bytes& leaf_hash,
                      const std::vector<Bytes>& path, const Bytes& root_hash) {
    if (leaf_index >= tree_size) return false;
    // inner counts the levels below the point where the paths of this leaf and the last leaf meet.
    // Leaf 2 of 5: 2 ^ 4 = 6 gives inner 3 and border 0. Leaf 4 of 5: inner 0 and border 1, a
    // single left sibling.
    const std::uint64_t inner = std::bit_width(leaf_index ^ (tree_size - 1));
    const std::uint64_t border = std::popcount(leaf_index >> inner);
    if (path.size() != inner + border) return false;
    Bytes r = leaf_hash;
    for (std::uint64_t i = 0; i < inner; ++i) {
        r = ((leaf_index >> i) & 1) == 0 ? node_hash(r, path[i]) : node_hash(path[i], r);
    }
    for (std::uint64_t i = inner; i < path.size(); ++i) r = node_hash(path[i], r);
    return r == root_hash;
}

bool verify_consistency(std::uint64_t older, std::uint64_t newer, const Bytes& older_root, const Bytes& newer_root,
                        const std::vector<Bytes>& path) {
    if (older == 0 || older > newer) return false;
    if (older == newer) return path.empty() && older_root == newer_root;
    if (path.empty()) return false;
    for (const Bytes& hash : path) {
        if (hash.size() != 32) return false;
    }
    std::vector<Bytes> proof = path;
    // When the older tree is a complete left subtree, its root starts the chain.
    if (std::has_single_bit(older)) proof.insert(proof.begin(), older_root);
    // fn and sn are the positions of the last leaf in each tree. Levels where fn is odd lie inside
    // a subtree both trees share, so they are skipped: sizes 4 and 7 start at 3 and 6 and end at 0
    // and 1.
    std::uint64_t fn = older - 1;
    std::uint64_t sn = newer - 1;
    while (fn & 1) {
        fn >>= 1;
        sn >>= 1;
    }
    Bytes fr = proof[0];
    Bytes sr = proof[0];
    for (std::size_t i = 1; i < proof.size(); ++i) {
        // The newer root is already reached, so a further hash means the path is too long.
        if (sn == 0) return false;
        const Bytes& c = proof[i];
        if ((fn & 1) || fn == sn) {
            fr = node_hash(c, fr);
            sr = node_hash(c, sr);
            if (!(fn & 1)) {
                while (fn != 0 && !(fn & 1)) {
                    fn >>= 1;
                    sn >>= 1;
                }
            }
        } else {
            sr = node_hash(sr, c);
        }
        fn >>= 1;
        sn >>= 1;
    }
    return fr == older_root && sr == newer_root && sn == 0;
}

}  // namespace hushbox::test
