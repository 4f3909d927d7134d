/*
 * Hashes two child digests into their parent; swapping them changes the result.
 */
#include "services/common/merkle_node_hash.hpp"

namespace hushbox::services {

Digest merkle_node_hash(const Digest& left, const Digest& right) {
    return sha256_prefixed(0x01, as_view(left), as_view(right));
}

}  // namespace hushbox::services
