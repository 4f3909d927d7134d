/*
 * Fixes the bytes a tree head's signature covers, then signs, verifies and renders the head as
 * JSON. Signing and verifying both build their input with tree_head_signed_bytes, so they cannot
 * disagree on the layout. Hash and signature are signed or checked as raw bytes and turn into hex
 * only in the JSON.
 */
#include "services/directory/tree_head.hpp"

namespace hushbox::services {
namespace {

constexpr std::string_view kLabel = "hushbox tree head v1";

// The highest byte goes first and there are always eight: 258 becomes six zero bytes, then 1 and
// 2.
void append_big_endian(std::string& out, std::uint64_t value) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::string_view bytes_of(const Ed25519PublicKey& key) {
    return {reinterpret_cast<const char*>(key.data()), key.size()};
}

std::string_view bytes_of(const Ed25519Signature& signature) {
    return {reinterpret_cast<const char*>(signature.data()), signature.size()};
}

}  // namespace

// Changing the label, the order or a width here makes earlier signatures fail to verify.
std::string tree_head_signed_bytes(const TreeHead& head, std::uint64_t timestamp_ms) {
    std::string out(kLabel);
    append_big_endian(out, head.tree_size);
    out.append(as_view(head.root_hash));
    append_big_endian(out, timestamp_ms);
    return out;
}

SignedTreeHead sign_tree_head(const Ed25519SigningKey& key, const TreeHead& head, std::uint64_t timestamp_ms) {
    return {head, timestamp_ms, key.sign(tree_head_signed_bytes(head, timestamp_ms))};
}

bool signature_verifies(const SignedTreeHead& signed_head, const Ed25519PublicKey& public_key) {
    return verify_ed25519(bytes_of(public_key), tree_head_signed_bytes(signed_head.head, signed_head.timestamp_ms),
                          bytes_of(signed_head.signature));
}

nlohmann::ordered_json tree_head_json(const SignedTreeHead& signed_head) {
    return {{"treeSize", signed_head.head.tree_size},
            {"rootHash", to_hex(signed_head.head.root_hash)},
            {"timestamp", signed_head.timestamp_ms},
            {"signature", to_hex(bytes_of(signed_head.signature))}};
}

}  // namespace hushbox::services
