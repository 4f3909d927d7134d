#pragma once
// The relay's X25519 challenge keys: a fresh key pair every period, the previous one still
// accepted for one more period, so a proof made just before a change still verifies.
// Two sources, chosen at start by open_store beside the mailbox store: one instance on SQLite
// keeps its keys in memory; instances sharing a PostgreSQL database share their keys through it,
// so an owner may take the challenge from one instance and poll or delete through another.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "services/relay/core/x25519.hpp"

namespace hushbox::services {

class RelayKeys {
public:
    virtual ~RelayKeys() = default;

    // The current public key as 64 lower-case hex digits.
    virtual Result<std::string> current() = 0;
    // The private key of a current or previous public key (64 hex digits), if it is one; an
    // error when the keys cannot be read.
    virtual Result<std::optional<X25519Key>> private_for(const std::string& public_hex) = 0;
    // Drops keys that are no longer accepted.
    virtual Result<void> forget_expired() = 0;
};

}  // namespace hushbox::services
