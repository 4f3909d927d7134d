/*
 * Day keys live in two tables: one row per address and day for the keys, and one row per address
 * for the highest generation seen. upload reads both, lets decide_upload judge the new keys
 * against them, and writes the result in one transaction. find looks up a single day, and
 * forget_before trims old days without touching the generations. Every method after open takes
 * mutex_, since they share one connection.
 */
#include "services/directory/store/sqlite/sqlite_day_key_store.hpp"

namespace hushbox::services {

Result<std::unique_ptr<SqliteDayKeyStore>> SqliteDayKeyStore::open(const std::filesystem::path& file) {
    auto db = SqliteDatabase::open(file.string());
    if (!db) return error(db.error());
    return std::unique_ptr<SqliteDayKeyStore>(new SqliteDayKeyStore(std::move(*db)));
}

Result<DayKeyUploadOutcome> SqliteDayKeyStore::upload(const std::vector<DayKey>& keys, std::int64_t today) {
    std::lock_guard guard(mutex_);
    // keys must not be empty. Address and generation come from the first key and stand for the
    // whole upload when the rows are looked up and the generation is raised.
    const std::string& address = keys.front().address;
    const std::uint32_t generation = keys.front().generation;
    SqliteTransaction transaction(*db_);
    if (auto begun = transaction.begin(); !begun) return error(begun.error());
    auto highest_row = db_->prepare("SELECT generation FROM day_key_generations WHERE address = ?");
    if (!highest_row) return error(highest_row.error());
    highest_row->bind(1, address);
    auto found = highest_row->step();
    if (!found) return error(found.error());
    // Stays empty when the address has never uploaded, which is different from a stored generation
    // of 0.
    std::optional<std::uint32_t> highest;
    if (*found) highest = static_cast<std::uint32_t>(highest_row->integer(0));

    // Days before today are left out, so they play no part in the decision and are not replaced
    // below.
    auto stored_rows = db_->prepare(
        "SELECT day, generation, ratchet_public_key, signature FROM day_keys WHERE address = ? AND day >= ?");
    if (!stored_rows) return error(stored_rows.error());
    stored_rows->bind(1, address).bind(2, today);
    std::vector<DayKey> stored;
    while (true) {
        auto row = stored_rows->step();
        if (!row) return error(row.error());
        if (!*row) break;
        stored.push_back({address, stored_rows->integer(0), static_cast<std::uint32_t>(stored_rows->integer(1)),
                          stored_rows->text(2), stored_rows->text(3)});
    }
    const DayKeyUpload decision = decide_upload(highest, keys, stored);
    // Nothing has been written yet, so returning without a commit loses nothing. The outcome
    // carries the highest known generation, or 0 if there is none.
    if (decision != DayKeyUpload::stored) return DayKeyUploadOutcome{decision, highest.value_or(0)};

    // A higher generation replaces what is left of the older one. With generation 1 stored, today
    // 100 and an upload of generation 2, days 100 and later are deleted, day 99 stays, and the
    // stored generation becomes 2. An upload of the same generation skips this and just adds its
    // missing days.
    if (!highest || generation > *highest) {
        auto replaced = db_->prepare("DELETE FROM day_keys WHERE address = ? AND day >= ?");
        if (!replaced) return error(replaced.error());
        replaced->bind(1, address).bind(2, today);
        if (auto done = replaced->run(); !done) return error(done.error());
        auto raised = db_->prepare("INSERT OR REPLACE INTO day_key_generations (address, generation) VALUES (?, ?)");
        if (!raised) return error(raised.error());
        raised->bind(1, address).bind(2, std::int64_t{generation});
        if (auto done = raised->run(); !done) return error(done.error());
    }
    // A day stored already is the very same key (decided above): a retry.
    auto insert = db_->prepare(
        "INSERT OR IGNORE INTO day_keys (address, day, generation, ratchet_public_key, signature) "
        "VALUES (?, ?, ?, ?, ?)");
    if (!insert) return error(insert.error());
    for (const DayKey& key : keys) {
        // The statement is prepared once and must be reset before each new binding and run.
        insert->reset();
        insert->bind(1, key.address)
            .bind(2, key.day)
            .bind(3, std::int64_t{key.generation})
            .bind(4, key.ratchet_public_key)
            .bind(5, key.signature);
        if (auto done = insert->run(); !done) return error(done.error());
    }
    if (auto committed = transaction.commit(); !committed) return error(committed.error());
    return DayKeyUploadOutcome{DayKeyUpload::stored, generation};
}

// Only the exact day matches; there is no fallback to a neighbouring day. An absent key is an
// empty optional inside a successful result, while a database failure is an error.
Result<std::optional<DayKey>> SqliteDayKeyStore::find(const std::string& address, std::int64_t day) {
    std::lock_guard guard(mutex_);
    auto row = db_->prepare(
        "SELECT generation, ratchet_public_key, signature FROM day_keys WHERE address = ? AND day = ?");
    if (!row) return error(row.error());
    row->bind(1, address).bind(2, day);
    auto found = row->step();
    if (!found) return error(found.error());
    if (!*found) return std::optional<DayKey>();
    return std::optional<DayKey>(
        DayKey{address, day, static_cast<std::uint32_t>(row->integer(0)), row->text(1), row->text(2)});
}

Result<void> SqliteDayKeyStore::forget_before(std::int64_t first_kept) {
    std::lock_guard guard(mutex_);
    // The comparison is strict, so first_kept itself survives.
    auto forget = db_->prepare("DELETE FROM day_keys WHERE day < ?");
    if (!forget) return error(forget.error());
    forget->bind(1, first_kept);
    return forget->run();
}

}  // namespace hushbox::services
