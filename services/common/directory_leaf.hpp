#pragma once
// One leaf of the directory's log: the owner-signed binding of an address to its keys. The
// directory writes it and every auditor (witness, client) reads it with the same rules.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "services/common/bytes.hpp"

namespace hushbox::services {

// Epochs stay exact in the front end's numbers.
constexpr std::uint64_t kMaxRatchetEpoch = (std::uint64_t{1} << 53) - 1;
// Far above the longest leaf (a 63-character local part, a long domain, the largest epoch).
constexpr std::size_t kMaxLeafBytes = 1024;

struct DirectoryLeaf {
    std::string address;
    std::string signing_public_key;  // 64 lower-case hex (Ed25519)
    std::string ratchet_public_key;  // 64 lower-case hex (X25519)
    std::uint64_t ratchet_epoch = 0;
    std::string signature;           // 128 lower-case hex: the owner's signature of unsigned_leaf_bytes()
    // The identity publishes a ratchet key per day, so its ratchetPublicKey is no lasting key
    // to seal to. Identities of the older kind leave it out.
    bool day_keys = false;
};

// {"address":…,"signingPublicKey":…,"ratchetPublicKey":…,"ratchetEpoch":N}: what the owner signs
// and what the registration's proof of work covers; with day keys, "dayKeys":true follows the epoch
// (never "false": leaving it out is the only form of an identity without them). Compact, members
// in this order; every field is checked ASCII without characters JSON escapes, so one leaf has
// exactly one form.
std::string unsigned_leaf_bytes(const DirectoryLeaf& leaf);
// The canonical leaf: the same object with "signature":"<128 hex>" last.
std::string leaf_bytes(const DirectoryLeaf& leaf);
// The log's hash of a leaf (RFC 9162 §2.1.1): SHA-256 of 0x00 and its bytes.
Digest leaf_hash(std::string_view bytes);
Digest leaf_hash(const DirectoryLeaf& leaf);

enum class LeafFault {
    not_canonical,
    signing_key_not_a_point,
    signing_key_small_order,
    ratchet_key_low_order,
    not_signed_by_owner,
};
// A short text naming the rule the leaf breaks.
std::string_view describe(LeafFault fault);

// The key rules alone, on 64-hex keys already in form: the directory refuses a registration by
// them before it checks the signature and the work.
Result<void, LeafFault> check_leaf_keys(std::string_view signing_public_key, std::string_view ratchet_public_key);

// Reads canonical leaf bytes (at most kMaxLeafBytes; re-serialising must give the same bytes;
// the address must have the directory's address form for mail_domain) and checks every rule an
// auditor checks on one leaf: the form, the keys, then the owner's signature.
Result<DirectoryLeaf, LeafFault> read_leaf(std::string_view bytes, std::string_view mail_domain);

}  // namespace hushbox::services
