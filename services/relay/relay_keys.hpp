#pragma once
// The relay's X25519 challenge keys: a fresh key pair every period, the previous one still
// accepted for one more period, so a proof made just before a change still verifies. Keys
// live in memory only; a restart starts a new key.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace hushbox::services {

using X25519Key = std::array<std::uint8_t, 32>;

struct RelayKeyPair {
    X25519Key private_key{};
    X25519Key public_key{};
};

Result<RelayKeyPair> generate_x25519_pair();
// X25519(private, peer); refuses a peer that gives the all-zero shared secret.
Result<X25519Key> x25519_shared_secret(const X25519Key& private_key, const X25519Key& peer_public);

class RelayKeys {
public:
    explicit RelayKeys(std::chrono::seconds period);

    // The current public key as 64 lower-case hex digits.
    Result<std::string> current();
    // The private key of a current or previous public key (64 hex digits), if it is one.
    std::optional<X25519Key> private_for(const std::string& public_hex);

private:
    struct Epoch {
        std::int64_t number = -1;
        RelayKeyPair keys;
    };
    Result<void> rotate_locked();

    const std::chrono::steady_clock::duration period_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    Epoch current_;
    std::optional<Epoch> previous_;
};

}  // namespace hushbox::services
