/*
 * Hashing token and blob into the challenge ties the work to both: a nonce found for one delivery
 * is no head start for another blob or mailbox token.
 */
#include "services/relay/core/delivery_pow.hpp"

namespace hushbox::services {

Digest pow_challenge(std::string_view token, const Digest& blob_digest) {
    std::string input(token);
    input.append(as_view(blob_digest));
    return sha256(input);
}

bool meets_pow(std::string_view token, std::string_view blob, std::string_view nonce, int difficulty) {
    const Digest challenge = pow_challenge(token, sha256(blob));
    std::string input(as_view(challenge));
    input.append(nonce);
    return leading_zero_bits(as_view(sha256(input))) >= difficulty;
}

}  // namespace hushbox::services
