#include "services/relay/mailbox_store.hpp"

namespace hushbox::services {
namespace {

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Result<std::uint64_t> single_number(Database& db, const std::string& sql, const std::string& token,
                                    std::int64_t time) {
    auto query = db.prepare(sql);
    if (!query) return error(query.error());
    int index = 1;
    if (!token.empty()) query->bind(index++, token);
    query->bind(index, time);
    auto row = query->step();
    if (!row) return error(row.error());
    return static_cast<std::uint64_t>(*row ? query->integer(0) : 0);
}

}  // namespace

Result<std::unique_ptr<MailboxStore>> MailboxStore::open(const std::filesystem::path& data_dir, StoreLimits limits) {
    std::error_code failure;
    std::filesystem::create_directories(data_dir, failure);
    if (failure) return error("data folder unusable: " + failure.message());
    auto db = Database::open((data_dir / "relay.sqlite3").string());
    if (!db) return error(db.error());
    auto schema = (*db)->execute(R"(
        CREATE TABLE IF NOT EXISTS blobs (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            token TEXT NOT NULL,
            payload BLOB NOT NULL,
            frame_bytes INTEGER NOT NULL,
            expires_at INTEGER NOT NULL);
        CREATE INDEX IF NOT EXISTS blobs_by_token ON blobs (token, id);
        CREATE INDEX IF NOT EXISTS blobs_by_expiry ON blobs (expires_at);)");
    if (!schema) return error(schema.error());
    std::unique_ptr<MailboxStore> store(new MailboxStore(std::move(*db), limits));
    auto purged = store->purge_expired();
    if (!purged) return error(purged.error());
    auto stored = single_number(*store->db_, "SELECT COALESCE(SUM(frame_bytes), 0) FROM blobs WHERE expires_at > ?",
                                "", 0);
    if (!stored) return error(stored.error());
    store->stored_bytes_ = *stored;
    return store;
}

Result<std::uint64_t> MailboxStore::purge_expired_locked(std::int64_t now) {
    Transaction transaction(*db_);
    if (auto begun = transaction.begin(); !begun) return error(begun.error());
    auto freed = single_number(*db_, "SELECT COALESCE(SUM(frame_bytes), 0) FROM blobs WHERE expires_at <= ?", "", now);
    if (!freed) return error(freed.error());
    auto removal = db_->prepare("DELETE FROM blobs WHERE expires_at <= ?");
    if (!removal) return error(removal.error());
    removal->bind(1, now);
    if (auto done = removal->run(); !done) return error(done.error());
    const auto removed = static_cast<std::uint64_t>(sqlite3_changes(db_->handle()));
    if (auto done = transaction.commit(); !done) return error(done.error());
    stored_bytes_ -= std::min(stored_bytes_, *freed);
    return removed;
}

Result<std::uint64_t> MailboxStore::purge_expired() {
    std::lock_guard guard(mutex_);
    return purge_expired_locked(now_ms());
}

Result<StoreOutcome> MailboxStore::store(const std::string& token, const std::string& payload,
                                         std::uint64_t frame_bytes) {
    std::lock_guard guard(mutex_);
    const std::int64_t now = now_ms();
    if (stored_bytes_ + frame_bytes > limits_.store_max_bytes) {
        auto purged = purge_expired_locked(now);
        if (!purged) return error(purged.error());
        if (stored_bytes_ + frame_bytes > limits_.store_max_bytes) return StoreOutcome::store_full;
    }
    auto mailbox = single_number(
        *db_, "SELECT COALESCE(SUM(frame_bytes), 0) FROM blobs WHERE token = ? AND expires_at > ?", token, now);
    if (!mailbox) return error(mailbox.error());
    if (*mailbox + frame_bytes > limits_.mailbox_max_bytes) return StoreOutcome::mailbox_full;

    auto insert = db_->prepare("INSERT INTO blobs (token, payload, frame_bytes, expires_at) VALUES (?, ?, ?, ?)");
    if (!insert) return error(insert.error());
    const auto retention_ms = std::chrono::duration_cast<std::chrono::milliseconds>(limits_.retention).count();
    insert->bind(1, token).bind_blob(2, payload).bind(3, static_cast<std::int64_t>(frame_bytes)).bind(4, now + retention_ms);
    if (auto done = insert->run(); !done) return error(done.error());
    stored_bytes_ += frame_bytes;
    return StoreOutcome::stored;
}

Result<std::vector<std::string>> MailboxStore::payloads(const std::string& token) {
    std::lock_guard guard(mutex_);
    auto query = db_->prepare("SELECT payload FROM blobs WHERE token = ? AND expires_at > ? ORDER BY id");
    if (!query) return error(query.error());
    query->bind(1, token).bind(2, now_ms());
    std::vector<std::string> out;
    while (true) {
        auto row = query->step();
        if (!row) return error(row.error());
        if (!*row) return out;
        out.push_back(query->blob(0));
    }
}

}  // namespace hushbox::services
