#pragma once
// Durable mailboxes: blobs by token in delivery order, kept for the retention period or until
// the owner deletes them.
// Space is counted in frame bytes (what a poll hands out) per mailbox and in total; stored
// deliveries are counted per mailbox per minute. A payload already in its mailbox is not stored
// again, so a delivery sent over and over costs neither space nor the mailbox's rate.
// Deliveries that arrive together are written in one transaction, and each is answered only
// once that transaction is committed.
// Two stores, chosen at start by open_store: a SQLite file on this machine, or PostgreSQL shared
// by any number of relay instances (there the limits are counted in the database).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace hushbox::services {

struct StoreLimits {
    std::chrono::seconds retention{};
    std::uint64_t mailbox_max_bytes = 0;
    std::uint64_t store_max_bytes = 0;
    std::uint64_t deliveries_per_minute = 0;
};

enum class StoreOutcome { stored, already_stored, rate_limited, mailbox_full, store_full };

// A delivery waiting for its batch's transaction.
struct PendingDelivery {
    std::string token;
    std::string payload;
    std::string digest;  // raw SHA-256 of the payload
    std::uint64_t frame_bytes;
};

// Whether a page holds its first frame even when that frame alone goes beyond the page's bytes.
// A batch poll gives that to its first frame only, so its later mailboxes take what room is left.
enum class FirstFrame { always, only_within_page };

struct MailboxPage {
    std::vector<std::string> payloads;
    std::optional<std::int64_t> next;
};

// The blobs of one mailbox to delete, by the raw 32-byte SHA-256 of their payloads.
struct MailboxDeletion {
    std::string token;
    std::vector<std::string> digests;
};

class MailboxStore {
public:
    virtual ~MailboxStore() = default;

    // Returns once the blob is committed and counted against its mailbox's rate, or found there
    // already, or refused for rate or space (a refused delivery counts nothing).
    virtual Result<StoreOutcome> store(const std::string& token, const std::string& payload,
                                       std::uint64_t frame_bytes) = 0;
    // Frame bytes in the store as last known, for pricing deliveries: never a wait on storage.
    virtual std::uint64_t used_bytes() = 0;
    // One page of payloads not yet expired, oldest first, after row `after`: as many as fit in
    // `page_frame_bytes` of frames, and the first one as `first` says. No more than the page is
    // held. `next` is the last row given when more remain (`after` itself when none was given).
    virtual Result<MailboxPage> page(const std::string& token, std::int64_t after, std::uint64_t page_frame_bytes,
                                     FirstFrame first) = 0;
    // Deletes, in one transaction, every blob of each mailbox whose payload has one of its
    // digests; returns how many went from each, in the order given. Tokens are distinct.
    virtual Result<std::vector<std::uint64_t>> remove(const std::vector<MailboxDeletion>& deletions) = 0;
    // Deletes expired blobs; returns how many went.
    virtual Result<std::uint64_t> purge_expired() = 0;
};

std::int64_t store_clock_ms();

}  // namespace hushbox::services
