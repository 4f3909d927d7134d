#pragma once
// A directory registration: its validation and the leaf it is logged as.
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "services/common/directory_leaf.hpp"

namespace hushbox::services {

struct RegistrationRefusal {
    int status;  // 400 malformed or unusable key or signature, 422 proof of work not met
    std::string text;
    int required_bits = 0;  // with 422: the difficulty the proof of work must reach
};

// The POST body {"signingPublicKey","ratchetPublicKey","ratchetEpoch","signature","nonce"} for
// an address that already passed check_address for mail_domain, checked in this order: the
// members' forms, then the leaf they make as every auditor reads it (read_leaf: the keys are
// points, not of small order, and the signature is the signing key's of the unsigned leaf
// bytes), then the proof of work of `bits` leading zero bits. The signature is part of the
// logged leaf; the nonce is not.
std::variant<DirectoryLeaf, RegistrationRefusal> check_registration(std::string address, const nlohmann::json& body,
                                                                   int bits, std::string_view mail_domain);

// SHA-256(SHA-256(unsigned leaf bytes) || nonce text) has at least `bits` leading zero bits.
bool meets_registration_pow(const DirectoryLeaf& registration, std::string_view nonce, int bits);

// What the sequencer decided for one registration of a batch.
enum class Admission { admitted, address_taken, ratchet_key_taken };

}  // namespace hushbox::services
