/*
 * Builds the byte string a tree head is signed over, signs and checks it, and turns a signed head
 * into JSON or rebuilds one from stored columns. Signing and checking both take their message from
 * tree_head_signed_bytes, so the two cannot drift apart. Rebuilding a head checks lengths only;
 * whether its signature holds is known once signature_verifies has been asked.
 */
#include "services/directory/core/tree_head.hpp"

#include <algorithm>

namespace hushbox::services {
namespace {

constexpr std::string_view kLabel = "hushbox tree head v1";

// Most significant byte first: 258 becomes six zero bytes, then 1, then 2. The shift is signed
// because the loop ends when it reaches -8.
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

// No separators are needed because each part has a fixed width, 68 bytes in all. Changing the
// order or a width makes signatures already issued fail to verify.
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

std::optional<SignedTreeHead> signed_tree_head_from(std::uint64_t tree_size, std::string_view root,
                                                    std::uint64_t timestamp_ms, std::string_view signature) {
    SignedTreeHead signed_head;
    // Checked before the copies below, which write into fixed-size arrays and do no bounds checks
    // of their own.
    if (root.size() != signed_head.head.root_hash.size() || signature.size() != signed_head.signature.size()) {
        return std::nullopt;
    }
    signed_head.head.tree_size = tree_size;
    signed_head.timestamp_ms = timestamp_ms;
    std::copy(root.begin(), root.end(), signed_head.head.root_hash.begin());
    std::copy(signature.begin(), signature.end(), signed_head.signature.begin());
    return signed_head;
}

// The view points into signed_head, so it must not be used after that object is gone.
std::string_view signature_bytes(const SignedTreeHead& signed_head) { return bytes_of(signed_head.signature); }

}  // namespace hushbox::services
