#pragma once
// Owner requests: a poll or a deletion proves possession of the mailbox's ratchet private key
// by a MAC under a key agreed with one of the relay's challenge keys:
//   key = HKDF-SHA-256(X25519(owner private, relayKey), salt empty, info "hushbox relay owner v1")
//   mac = HMAC-SHA-256(key, message), sent as 64 lower-case hex digits.
// Each request is checked whole, form first (400) and proof second (403), before anything is
// read or changed.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "services/relay/core/relay_keys.hpp"

namespace hushbox::services {

struct OwnerPoll {
    std::string token;
    std::int64_t after = 0;  // the last row id of the previous page; 0 from the start
};

struct OwnerDeletion {
    std::string token;
    std::vector<std::string> digests;  // raw 32-byte SHA-256 of delivered payloads
};

struct OwnerRefusal {
    int status;  // 400 malformed, 403 proof refused, 503 challenge keys unreadable
    std::string text;
    bool key_expired = false;  // 403 for a relayKey that is not current: a new challenge opens it
};

std::variant<OwnerPoll, OwnerRefusal> check_owner_poll(const std::string& body, RelayKeys& keys);
std::variant<OwnerDeletion, OwnerRefusal> check_owner_deletion(const std::string& body, RelayKeys& keys);

// The proof itself, as an owner computes it; exposed for the tests of the parts.
std::string owner_mac(const X25519Key& shared_secret, const std::string& message);

}  // namespace hushbox::services
