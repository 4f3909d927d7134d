#pragma once
// X25519 key pairs and agreement on OpenSSL, for the relay's challenge keys.
#include <array>
#include <cstdint>

#include "base/result.hpp"

namespace hushbox::services {

using X25519Key = std::array<std::uint8_t, 32>;

struct RelayKeyPair {
    X25519Key private_key{};
    X25519Key public_key{};
};

Result<RelayKeyPair> generate_x25519_pair();
// X25519(private, peer); refuses a peer that gives the all-zero shared secret.
Result<X25519Key> x25519_shared_secret(const X25519Key& private_key, const X25519Key& peer_public);

}  // namespace hushbox::services
