#pragma once
// Owner requests: a poll or a deletion proves possession of the mailbox's ratchet private key
// by a MAC under a key agreed with one of the relay's challenge keys:
//   key = HKDF-SHA-256(X25519(owner private, relayKey), salt empty, info "hushbox relay owner v1")
//   mac = HMAC-SHA-256(key, message), sent as 64 lower-case hex digits.
// Each request is checked whole, form first (400) and proof second (403), before anything is
// read or changed.
// A batch names one relayKey and up to kMaxBatchMailboxes mailboxes, each with the proof its
// single request would carry. Its form and its relayKey are checked for the whole batch; a
// mailbox whose own proof fails is refused alone and the others are answered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "services/relay/core/mailbox_store.hpp"
#include "services/relay/core/relay_keys.hpp"

namespace hushbox::services {

struct OwnerPoll {
    std::string token;
    std::int64_t after = 0;  // the last row id of the previous page; 0 from the start
    std::string after_text;  // as sent: a batch answers it as next for a mailbox it gave no room
};

struct OwnerRefusal {
    int status;  // 400 malformed, 403 proof refused, 503 challenge keys unreadable
    std::string text;
    bool key_expired = false;  // 403 for a relayKey that is not current: a new challenge opens it
};

std::variant<OwnerPoll, OwnerRefusal> check_owner_poll(const std::string& body, RelayKeys& keys);
std::variant<MailboxDeletion, OwnerRefusal> check_owner_deletion(const std::string& body, RelayKeys& keys);

// Ten day keys' mailboxes with room to spare; bounds the proofs one request makes the relay check.
constexpr std::size_t kMaxBatchMailboxes = 32;

// One mailbox of a batch in request order: its token as sent, and its request or its refusal.
template <typename Request>
struct BatchEntry {
    std::string token;
    std::variant<Request, OwnerRefusal> checked;
};

std::variant<std::vector<BatchEntry<OwnerPoll>>, OwnerRefusal> check_owner_poll_batch(const std::string& body,
                                                                                        RelayKeys& keys);
std::variant<std::vector<BatchEntry<MailboxDeletion>>, OwnerRefusal> check_owner_deletion_batch(
    const std::string& body, RelayKeys& keys);

// The proof itself, as an owner computes it; exposed for the tests of the parts.
std::string owner_mac(const X25519Key& shared_secret, const std::string& message);

}  // namespace hushbox::services
