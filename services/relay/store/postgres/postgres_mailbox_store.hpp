#pragma once
// Mailboxes in PostgreSQL (schema hushbox_relay), shared by any number of relay instances.
// Rates and space are counted in the database, in the transaction that stores, so the limits
// hold across instances:
//   - mailboxes: a row per mailbox with its stored deliveries in the current minute. A writer of a
//     mailbox's blobs holds that row's lock until it commits, so one mailbox is written by one
//     transaction at a time and its row ids grow in commit order (a poll resuming after an id
//     never misses a later commit), and a payload already stored is found exactly.
//   - store_usage: one row with the frame bytes of all stored blobs.
// Locks are taken in one order everywhere: mailbox rows by token, then blob rows, then the
// store_usage row; the retention clean-up skips rows others hold. Concurrent writers therefore
// wait for each other but never deadlock.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "services/common/batch_writer.hpp"
#include "services/common/postgres.hpp"
#include "services/relay/core/mailbox_store.hpp"

namespace hushbox::services {

class PostgresMailboxStore final : public MailboxStore {
public:
    static Result<std::unique_ptr<MailboxStore>> open(const std::string& uri, StoreLimits limits,
                                                      std::size_t connections);

    Result<StoreOutcome> store(const std::string& token, const std::string& payload, std::uint64_t frame_bytes) override;
    // Read from the database at most once a second; the last figure while it cannot be read.
    std::uint64_t used_bytes() override;
    Result<MailboxPage> page(const std::string& token, std::int64_t after, std::uint64_t page_frame_bytes,
                             FirstFrame first) override;
    Result<std::vector<std::uint64_t>> remove(const std::vector<MailboxDeletion>& deletions) override;
    // Runs on one instance at a time; another instance's clean-up in progress makes this one a no-op.
    Result<std::uint64_t> purge_expired() override;

private:
    using Pending = PendingDelivery;

    PostgresMailboxStore(const std::string& uri, StoreLimits limits, std::size_t connections);
    std::vector<Result<StoreOutcome>> write_batch(std::vector<Pending>& batch);
    Result<std::vector<StoreOutcome>> insert_batch(PostgresConnection& db, const std::vector<Pending>& batch);
    // With `wait_for_turn`, waits for another instance's clean-up and then runs; without, skips.
    Result<std::uint64_t> purge(PostgresConnection& db, bool wait_for_turn);

    const StoreLimits limits_;
    PostgresPool pool_;
    std::mutex usage_refresh_;  // one reader of store_usage at a time; the others take the last figure
    std::atomic<std::uint64_t> used_bytes_ = 0;
    std::atomic<std::int64_t> used_bytes_read_at_ms_ = 0;
    // Last: destroyed first, after writing what is still pending.
    BatchWriter<Pending, Result<StoreOutcome>> batches_;
};

}  // namespace hushbox::services
