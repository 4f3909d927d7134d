#pragma once
// A directory registration: its validation and the canonical leaf bytes it is logged as.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "services/common/bytes.hpp"

namespace hushbox::services {

struct Registration {
    std::string address;
    std::string signing_public_key;  // 64 lower-case hex digits
    std::string ratchet_public_key;  // 64 lower-case hex digits
    std::uint64_t ratchet_epoch = 0;
};

struct RegistrationRefusal {
    int status;  // 400 malformed or unusable key or signature, 422 proof of work not met
    std::string text;
    int required_bits = 0;  // with 422: the difficulty the proof of work must reach
};

// The POST body {"signingPublicKey","ratchetPublicKey","ratchetEpoch","signature","nonce"} for
// an address that already passed check_address, checked in this order: the members' forms,
// the keys (points, not of small order), the proof of possession (signature by the signing key
// of the canonical leaf bytes), the proof of work of `bits` leading zero bits. Signature and
// nonce are not part of the entry.
std::variant<Registration, RegistrationRefusal> check_registration(std::string address, const nlohmann::json& body,
                                                                   int bits);

// SHA-256(SHA-256(canonical leaf bytes) || nonce text) has at least `bits` leading zero bits.
bool meets_registration_pow(const Registration& registration, std::string_view nonce, int bits);

// What the sequencer decided for one registration of a batch.
enum class Admission { admitted, address_taken, ratchet_key_taken };

// Compact JSON with the keys in this fixed order and nothing else:
// {"address":"…","signingPublicKey":"…","ratchetPublicKey":"…","ratchetEpoch":N}.
// Every field is checked ASCII without characters JSON escapes, so the bytes are unique.
std::string canonical_leaf(const Registration& registration);
Digest leaf_hash(const Registration& registration);

}  // namespace hushbox::services
