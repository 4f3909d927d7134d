/*
 * Writes a directory leaf as bytes, hashes it, and reads it back under strict rules. Reading goes
 * from cheap to costly: size, JSON syntax, member forms, byte-for-byte comparison with the
 * re-serialised leaf, key points, then the owner's signature. The first rule broken decides the
 * fault returned. Reader and writer share the same serialiser, so a change to the written form
 * also changes what is accepted and what the signature must cover.
 */
#include "services/common/directory_leaf.hpp"

#include <nlohmann/json.hpp>

#include "services/common/directory_address.hpp"
#include "services/common/ed25519.hpp"
#include "services/common/public_keys.hpp"

namespace hushbox::services {
namespace {

constexpr std::size_t kLeafMembers = 5;

// Returns null unless the member is a string of exactly that many lower-case hex digits. The
// pointer refers into the JSON object, so it is valid only while that object lives; leaf_members
// copies the text out.
const std::string* hex_member(const nlohmann::json& object, const char* name, std::size_t digits) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_string() || !is_lower_hex(found->get_ref<const std::string&>(), digits)) {
        return nullptr;
    }
    return &found->get_ref<const std::string&>();
}

// The members in their forms; whether they were written canonically is checked by the caller.
Result<DirectoryLeaf, LeafFault> leaf_members(const nlohmann::json& object, std::string_view mail_domain) {
    const auto not_canonical = failed(LeafFault::not_canonical);
    if (!object.is_object()) return not_canonical;
    auto day_keys = object.find("dayKeys");
    const bool has_day_keys = day_keys != object.end();
    if (has_day_keys && !(day_keys->is_boolean() && day_keys->get<bool>())) return not_canonical;
    // Together with the lookups of each required member, the exact count (5, or 6 with dayKeys)
    // rules out unknown members.
    if (object.size() != kLeafMembers + (has_day_keys ? 1 : 0)) return not_canonical;
    auto address = object.find("address");
    if (address == object.end() || !address->is_string() ||
        !check_address(address->get_ref<const std::string&>(), mail_domain)) {
        return not_canonical;
    }
    const std::string* signing = hex_member(object, "signingPublicKey", 64);
    const std::string* ratchet = hex_member(object, "ratchetPublicKey", 64);
    const std::string* signature = hex_member(object, "signature", 128);
    auto epoch = object.find("ratchetEpoch");
    // -1 and 7.0 are refused because the parser does not store them as unsigned; 2^53 is refused
    // as one above the limit.
    if (signing == nullptr || ratchet == nullptr || signature == nullptr || epoch == object.end() ||
        !epoch->is_number_unsigned() || epoch->get<std::uint64_t>() > kMaxRatchetEpoch) {
        return not_canonical;
    }
    return DirectoryLeaf{address->get<std::string>(), *signing, *ratchet, epoch->get<std::uint64_t>(), *signature,
                         has_day_keys};
}

}  // namespace

std::string unsigned_leaf_bytes(const DirectoryLeaf& leaf) {
    return R"({"address":")" + leaf.address + R"(","signingPublicKey":")" + leaf.signing_public_key +
           R"(","ratchetPublicKey":")" + leaf.ratchet_public_key + R"(","ratchetEpoch":)" +
           std::to_string(leaf.ratchet_epoch) + (leaf.day_keys ? R"(,"dayKeys":true})" : "}");
}

std::string leaf_bytes(const DirectoryLeaf& leaf) {
    std::string bytes = unsigned_leaf_bytes(leaf);
    // Drops the closing brace so that the signature becomes the last member: a text ending in
    // "ratchetEpoch":7} goes on as "ratchetEpoch":7,"signature":"…"}.
    bytes.pop_back();
    return bytes + R"(,"signature":")" + leaf.signature + R"("})";
}

// The 0x00 prefix keeps leaf hashes apart from interior nodes, which are hashed with 0x01, so
// neither can stand in for the other.
Digest leaf_hash(std::string_view bytes) { return sha256_prefixed(0x00, bytes); }

Digest leaf_hash(const DirectoryLeaf& leaf) { return leaf_hash(leaf_bytes(leaf)); }

std::string_view describe(LeafFault fault) {
    switch (fault) {
        case LeafFault::not_canonical: return "leaf is not in the canonical form";
        case LeafFault::signing_key_not_a_point: return "signingPublicKey is not an Ed25519 point";
        case LeafFault::signing_key_small_order: return "signingPublicKey is a point of small order";
        case LeafFault::ratchet_key_low_order: return "ratchetPublicKey is an X25519 key of low order";
        case LeafFault::not_signed_by_owner: return "signature is not signingPublicKey's signature of the entry";
    }
    return "leaf fault";
}

// Both arguments must already be in hex form; read_leaf gets them from leaf_members. The signing
// key is tested first, so when both keys are bad its fault is the one reported.
Result<void, LeafFault> check_leaf_keys(std::string_view signing_public_key, std::string_view ratchet_public_key) {
    const std::string signing_key = from_lower_hex(signing_public_key);
    if (!decodes_as_ed25519_point(signing_key)) return failed(LeafFault::signing_key_not_a_point);
    if (is_small_order_ed25519(signing_key)) return failed(LeafFault::signing_key_small_order);
    if (is_low_order_x25519(from_lower_hex(ratchet_public_key))) return failed(LeafFault::ratchet_key_low_order);
    return {};
}

Result<DirectoryLeaf, LeafFault> read_leaf(std::string_view bytes, std::string_view mail_domain) {
    if (bytes.size() > kMaxLeafBytes) return failed(LeafFault::not_canonical);
    // Bounded above, so the parser's nesting is bounded too.
    const nlohmann::json object = nlohmann::json::parse(bytes, nullptr, false);
    // With exceptions turned off in the call above, malformed JSON shows up as a discarded value.
    if (object.is_discarded()) return failed(LeafFault::not_canonical);
    auto leaf = leaf_members(object, mail_domain);
    if (!leaf) return leaf;
    // Extra spaces, another member order, a repeated member or an escaped character can parse to
    // the same fields but not to the same bytes. Since the log hashes bytes, accepting them would
    // give one leaf several hashes.
    if (leaf_bytes(*leaf) != bytes) return failed(LeafFault::not_canonical);
    if (auto keys = check_leaf_keys(leaf->signing_public_key, leaf->ratchet_public_key); !keys) {
        return failed(keys.error());
    }
    // The signature cannot cover itself, so the signed text is rebuilt from the fields without it.
    if (!verify_ed25519(from_lower_hex(leaf->signing_public_key), unsigned_leaf_bytes(*leaf),
                        from_lower_hex(leaf->signature))) {
        return failed(LeafFault::not_signed_by_owner);
    }
    return leaf;
}

}  // namespace hushbox::services
