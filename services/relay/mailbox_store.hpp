#pragma once
// Durable mailboxes: blobs by token in delivery order, kept for the retention period or until
// the owner deletes them.
// Space is counted in frame bytes (what a poll hands out) per mailbox and in total.
// Deliveries that arrive together are written in one transaction (one disk sync), and each
// is answered only once that transaction is on disk.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "services/common/batch_writer.hpp"
#include "services/common/sqlite.hpp"

namespace hushbox::services {

struct StoreLimits {
    std::chrono::seconds retention{};
    std::uint64_t mailbox_max_bytes = 0;
    std::uint64_t store_max_bytes = 0;
};

enum class StoreOutcome { stored, mailbox_full, store_full };

struct MailboxPage {
    std::vector<std::string> payloads;
    std::optional<std::int64_t> next;
};

class MailboxStore {
public:
    static Result<std::unique_ptr<MailboxStore>> open(const std::filesystem::path& data_dir, StoreLimits limits);

    // Returns once the blob is on disk (or refused for space).
    Result<StoreOutcome> store(const std::string& token, const std::string& payload, std::uint64_t frame_bytes);
    // One page of payloads not yet expired, oldest first, after row `after`: as many as fit in
    // `page_frame_bytes` of frames, and always the first one. Rows are read one at a time, so
    // no more than the page is ever held. `next` is the last row given when more remain.
    Result<MailboxPage> page(const std::string& token, std::int64_t after, std::uint64_t page_frame_bytes);
    // Deletes every blob of this mailbox whose payload has one of these SHA-256 digests (raw
    // 32 bytes); returns how many went.
    Result<std::uint64_t> remove(const std::string& token, const std::vector<std::string>& digests);
    // Deletes expired blobs; returns how many went.
    Result<std::uint64_t> purge_expired();

private:
    struct Pending {
        std::string token;
        std::string payload;
        std::uint64_t frame_bytes;
    };

    MailboxStore(std::unique_ptr<Database> writer, std::unique_ptr<Database> reader, StoreLimits limits);
    std::vector<Result<StoreOutcome>> write_batch(std::vector<Pending>& batch);
    Result<std::vector<StoreOutcome>> insert_batch(std::vector<Pending>& batch, std::uint64_t& added_bytes);
    Result<std::uint64_t> purge_expired_locked(std::int64_t now);

    const StoreLimits limits_;
    std::mutex write_mutex_;  // the writer connection and stored_bytes_
    std::unique_ptr<Database> writer_;
    std::uint64_t stored_bytes_ = 0;
    std::mutex read_mutex_;  // polls read beside the writer (WAL)
    std::unique_ptr<Database> reader_;
    // Last: destroyed first, after writing what is still pending.
    BatchWriter<Pending, Result<StoreOutcome>> batches_;
};

}  // namespace hushbox::services
