#pragma once
// The interior node of a log's Merkle tree (RFC 9162 §2.1.1), for the log that builds the tree
// and for anyone who checks it.
#include "services/common/bytes.hpp"

namespace hushbox::services {

// SHA-256(0x01 || left || right).
Digest merkle_node_hash(const Digest& left, const Digest& right);

}  // namespace hushbox::services
