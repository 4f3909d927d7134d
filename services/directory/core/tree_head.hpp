#pragma once
// Tree heads as the directory publishes them: the size and root of its log, signed with the
// directory's key together with the time of signing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/common/bytes.hpp"
#include "services/common/ed25519.hpp"

namespace hushbox::services {

struct TreeHead {
    std::uint64_t tree_size = 0;
    Digest root_hash{};
};

struct SignedTreeHead {
    TreeHead head;
    std::uint64_t timestamp_ms = 0;  // milliseconds since the epoch
    Ed25519Signature signature{};
};

// The 20 ASCII bytes "hushbox tree head v1", the tree size as 8 bytes big-endian, the 32 root
// bytes, the timestamp as 8 bytes big-endian.
std::string tree_head_signed_bytes(const TreeHead& head, std::uint64_t timestamp_ms);
SignedTreeHead sign_tree_head(const Ed25519SigningKey& key, const TreeHead& head, std::uint64_t timestamp_ms);
bool signature_verifies(const SignedTreeHead& signed_head, const Ed25519PublicKey& public_key);
// {"treeSize":N,"rootHash":"hex","timestamp":ms,"signature":"128 hex"}
nlohmann::ordered_json tree_head_json(const SignedTreeHead& signed_head);

// A signed head as stored: nothing when the root or the signature has the wrong length (such
// a row counts as no signature at all, and the head is signed anew).
std::optional<SignedTreeHead> signed_tree_head_from(std::uint64_t tree_size, std::string_view root,
                                                    std::uint64_t timestamp_ms, std::string_view signature);
std::string_view signature_bytes(const SignedTreeHead& signed_head);

}  // namespace hushbox::services
