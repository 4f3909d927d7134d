#pragma once
// Mailboxes in a SQLite file of this machine: one writer connection fed by a batch writer, and
// a reader beside it (WAL). Rates are counted in this process, since only it writes the file.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include "services/common/batch_writer.hpp"
#include "services/common/rate_limiter.hpp"
#include "services/common/sqlite.hpp"
#include "services/relay/core/mailbox_store.hpp"

namespace hushbox::services {

class SqliteMailboxStore final : public MailboxStore {
public:
    static Result<std::unique_ptr<MailboxStore>> open(const std::filesystem::path& file, StoreLimits limits);

    Result<StoreOutcome> store(const std::string& token, const std::string& payload, std::uint64_t frame_bytes) override;
    std::uint64_t used_bytes() override;
    Result<MailboxPage> page(const std::string& token, std::int64_t after, std::uint64_t page_frame_bytes,
                             FirstFrame first) override;
    Result<std::vector<std::uint64_t>> remove(const std::vector<MailboxDeletion>& deletions) override;
    Result<std::uint64_t> purge_expired() override;

private:
    using Pending = PendingDelivery;

    SqliteMailboxStore(std::unique_ptr<SqliteDatabase> writer, std::unique_ptr<SqliteDatabase> reader,
                       StoreLimits limits);
    std::vector<Result<StoreOutcome>> write_batch(std::vector<Pending>& batch);
    Result<std::vector<StoreOutcome>> insert_batch(std::vector<Pending>& batch, std::uint64_t& added_bytes);
    Result<std::uint64_t> purge_expired_locked(std::int64_t now);

    const StoreLimits limits_;
    RateLimiter rates_;
    std::mutex write_mutex_;  // the writer connection, and changes of stored_bytes_
    std::unique_ptr<SqliteDatabase> writer_;
    std::atomic<std::uint64_t> stored_bytes_ = 0;  // read by pricing without the lock
    std::mutex read_mutex_;  // polls read beside the writer (WAL)
    std::unique_ptr<SqliteDatabase> reader_;
    // Last: destroyed first, after writing what is still pending.
    BatchWriter<Pending, Result<StoreOutcome>> batches_;
};

}  // namespace hushbox::services
