#pragma once
// The relay's proof of work, computed exactly as the sending client does:
// challenge = SHA-256(token text || SHA-256(blob)), then SHA-256(challenge || nonce text)
// must start with at least the delivery's price in zero bits (delivery_price.hpp).
#include <string_view>

#include "services/common/bytes.hpp"
#include "services/common/pow.hpp"

namespace hushbox::services {

Digest pow_challenge(std::string_view token, const Digest& blob_digest);
bool meets_pow(std::string_view token, std::string_view blob, std::string_view nonce, int difficulty = kPowDifficulty);

}  // namespace hushbox::services
