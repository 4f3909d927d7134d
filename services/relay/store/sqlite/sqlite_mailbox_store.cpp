/*
 * Stores relay deliveries as rows that expire and hands them back in pages. A delivery is hashed,
 * queued in the batch writer and inserted with its batch in one transaction, where duplicates,
 * rates and byte limits are decided one by one. Once the store is open, inserts, deletions and
 * purges take write_mutex_ and use the writer connection, while pages take read_mutex_ and use the
 * reader. stored_bytes_ mirrors the summed frame_bytes of the rows on disk, expired ones included
 * until they are purged, so code that adds or deletes rows must adjust it after its commit.
 */
#include "services/relay/store/sqlite/sqlite_mailbox_store.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "services/common/bytes.hpp"
#include "services/common/migrations.hpp"

namespace hushbox::services {
namespace {

// Step 1 is the schema of relays from before versioned schemas, so their files open as they are.
// Step 2 keeps each payload's digest beside it, so a delivery already stored is found (and a
// deletion's rows) by index rather than by reading payloads.
const MigrationSteps kSteps = {R"(
    CREATE TABLE IF NOT EXISTS blobs (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        token TEXT NOT NULL,
        payload BLOB NOT NULL,
        frame_bytes INTEGER NOT NULL,
        expires_at INTEGER NOT NULL);
    CREATE INDEX IF NOT EXISTS blobs_by_token ON blobs (token, id);
    CREATE INDEX IF NOT EXISTS blobs_by_expiry ON blobs (expires_at);)",
    R"(
    ALTER TABLE blobs ADD COLUMN digest BLOB;
    UPDATE blobs SET digest = payload_sha256(payload);
    CREATE INDEX blobs_by_digest ON blobs (token, digest, expires_at);)"};

// payload_sha256(blob) for the step that fills the digests of blobs stored before it.
void payload_sha256(sqlite3_context* context, int, sqlite3_value** values) {
    // SQLite gives a null pointer for a zero-length blob, so that case is hashed as empty text.
    const auto* bytes = static_cast<const char*>(sqlite3_value_blob(values[0]));
    const Digest digest = sha256(std::string_view(bytes == nullptr ? "" : bytes, sqlite3_value_bytes(values[0])));
    // The digest is a local variable, so SQLITE_TRANSIENT makes SQLite take its own copy before
    // this function returns.
    sqlite3_result_blob(context, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
}

// Runs a query that yields one number, or 0 when it yields no row. The SQL must have a token
// placeholder exactly when `token` is non-empty, and the time placeholder last: time is bound at 2
// after a token and at 1 without one.
Result<std::uint64_t> single_number(SqliteDatabase& db, const std::string& sql, const std::string& token,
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

// The order matters: the SQL function must exist before the migration that calls it, the schema
// must be in place before the reader opens, and expired rows go before the bytes are summed. A
// failure at any step returns its error and no store.
Result<std::unique_ptr<MailboxStore>> SqliteMailboxStore::open(const std::filesystem::path& file, StoreLimits limits) {
    if (file.has_parent_path()) {
        if (auto folder = prepare_data_folder(file.parent_path()); !folder) return error(folder.error());
    }
    auto writer = SqliteDatabase::open(file.string());
    if (!writer) return error(writer.error());
    // Registered on the writer alone, since the migration runs there and the reader has no use for
    // it.
    if (sqlite3_create_function_v2((*writer)->handle(), "payload_sha256", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   payload_sha256, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return error("database setup failed: " + std::string(sqlite3_errmsg((*writer)->handle())));
    }
    if (auto schema = migrate(**writer, kSteps); !schema) return error(schema.error());
    auto reader = SqliteDatabase::open(file.string());
    if (!reader) return error(reader.error());
    std::unique_ptr<SqliteMailboxStore> store(new SqliteMailboxStore(std::move(*writer), std::move(*reader), limits));
    // stored_bytes_ is still 0 here, so the purge subtracts nothing from it; the sum below then
    // sets it from the rows that are left.
    auto purged = store->purge_expired();
    if (!purged) return error(purged.error());
    // The helper needs a time to bind. After the purge the remaining rows expire later than now,
    // so comparing with 0 takes them all in.
    auto stored = single_number(*store->writer_, "SELECT COALESCE(SUM(frame_bytes), 0) FROM blobs WHERE expires_at > ?",
                                "", 0);
    if (!stored) return error(stored.error());
    store->stored_bytes_ = *stored;
    return std::unique_ptr<MailboxStore>(std::move(store));
}

// batches_ is initialised last because its callback uses the other members through `this`, and
// they must exist before a batch can arrive.
SqliteMailboxStore::SqliteMailboxStore(std::unique_ptr<SqliteDatabase> writer, std::unique_ptr<SqliteDatabase> reader,
                                       StoreLimits limits)
    : limits_(limits),
      rates_(limits.deliveries_per_minute),
      writer_(std::move(writer)),
      reader_(std::move(reader)),
      batches_([this](std::vector<Pending>& batch) { return write_batch(batch); }, std::chrono::milliseconds(0),
               error("relay store is closing")) {}

// Hashes the payload before it is submitted, so this work is done outside the write lock. The
// digest is what insert_batch compares to recognise a delivery it already holds.
Result<StoreOutcome> SqliteMailboxStore::store(const std::string& token, const std::string& payload,
                                               std::uint64_t frame_bytes) {
    return batches_.submit({token, payload, std::string(as_view(sha256(payload))), frame_bytes});
}

// Reads the atomic without write_mutex_, so a caller never waits for a batch or a purge. The
// number moves after a commit and can trail the file for a moment.
std::uint64_t SqliteMailboxStore::used_bytes() { return stored_bytes_.load(); }

// Returns one result for each pending delivery, in the order of the batch. The batch shares one
// transaction, so a database error is reported to every delivery in it, while a full mailbox or a
// rate limit concerns just its own delivery.
std::vector<Result<StoreOutcome>> SqliteMailboxStore::write_batch(std::vector<Pending>& batch) {
    std::lock_guard guard(write_mutex_);
    std::uint64_t added_bytes = 0;
    auto outcomes = insert_batch(batch, added_bytes);
    if (!outcomes) return std::vector<Result<StoreOutcome>>(batch.size(), error(outcomes.error()));
    // Added after insert_batch has committed. On an error the partial added_bytes is dropped, and
    // the total stays as it was.
    stored_bytes_ += added_bytes;
    return std::vector<Result<StoreOutcome>>(outcomes->begin(), outcomes->end());
}

// Decides each delivery in turn, counting what earlier ones in the batch have used. The caller
// holds write_mutex_. Refusals are outcomes rather than errors and do not stop the batch; rates
// are counted after the commit, so a failed batch uses up no allowance.
Result<std::vector<StoreOutcome>> SqliteMailboxStore::insert_batch(std::vector<Pending>& batch, std::uint64_t& added_bytes) {
    const std::int64_t now = store_clock_ms();
    std::uint64_t incoming = 0;
    for (const Pending& pending : batch) incoming += pending.frame_bytes;
    // Compares as if the whole batch were new, duplicates included, so it may purge a little early
    // but does not miss a batch that needs room. The purge opens its own transaction and therefore
    // has to finish before the one below begins.
    if (stored_bytes_ + incoming > limits_.store_max_bytes) {
        if (auto purged = purge_expired_locked(now); !purged) return error(purged.error());
    }

    SqliteTransaction transaction(*writer_);
    if (auto begun = transaction.begin(); !begun) return error(begun.error());
    auto insert =
        writer_->prepare("INSERT INTO blobs (token, payload, frame_bytes, expires_at, digest) VALUES (?, ?, ?, ?, ?)");
    if (!insert) return error(insert.error());
    // Sees this transaction's own rows too, so copies within one batch are stored once.
    auto present = writer_->prepare("SELECT 1 FROM blobs WHERE token = ? AND digest = ? AND expires_at > ?");
    if (!present) return error(present.error());
    const std::int64_t expires_at = now + std::chrono::duration_cast<std::chrono::milliseconds>(limits_.retention).count();
    // Live bytes per mailbox, summed from the table once per batch and then advanced by hand. With
    // a limit of 1000 and 900 in use, two deliveries of 60 give 960, which is stored, and then
    // 1020, which is mailbox_full.
    std::unordered_map<std::string, std::uint64_t> mailbox_bytes;
    std::vector<StoreOutcome> outcomes;
    // Deliveries stored in this batch per mailbox: its rate counts them once they are committed.
    std::unordered_map<std::string, std::uint64_t> counted;
    for (const Pending& pending : batch) {
        present->reset();
        // An expired copy that is not purged yet does not count as present, so the same payload
        // can be stored again with a new expiry.
        present->bind(1, pending.token).bind_blob(2, pending.digest).bind(3, now);
        auto found = present->step();
        if (!found) return error(found.error());
        // Ends the lookup before the insert or the commit, so no read is left open on the table.
        present->reset();
        // Checked before rates and limits: a sender repeating a delivery that is already held gets
        // already_stored even when the mailbox is full, and the repeat costs no allowance.
        if (*found) {
            outcomes.push_back(StoreOutcome::already_stored);
            continue;
        }
        // The second argument adds this batch's deliveries to the mailbox, which the limiter has
        // not been told of yet; without it one large batch could pass the limit.
        if (!rates_.has_room(pending.token, counted[pending.token])) {
            outcomes.push_back(StoreOutcome::rate_limited);
            continue;
        }
        auto used = mailbox_bytes.find(pending.token);
        if (used == mailbox_bytes.end()) {
            auto sum = single_number(*writer_,
                                     "SELECT COALESCE(SUM(frame_bytes), 0) FROM blobs WHERE token = ? AND expires_at > ?",
                                     pending.token, now);
            if (!sum) return error(sum.error());
            used = mailbox_bytes.emplace(pending.token, *sum).first;
        }
        // stored_bytes_ does not move during the batch, so added_bytes has to be included. Expired
        // rows still on disk count here, unlike in the mailbox sum.
        if (stored_bytes_ + added_bytes + pending.frame_bytes > limits_.store_max_bytes) {
            outcomes.push_back(StoreOutcome::store_full);
            continue;
        }
        if (used->second + pending.frame_bytes > limits_.mailbox_max_bytes) {
            outcomes.push_back(StoreOutcome::mailbox_full);
            continue;
        }
        insert->reset();
        insert->bind(1, pending.token)
            .bind_blob(2, pending.payload)
            .bind(3, static_cast<std::int64_t>(pending.frame_bytes))
            .bind(4, expires_at)
            .bind_blob(5, pending.digest);
        if (auto done = insert->run(); !done) return error(done.error());
        // These three totals advance only for a stored delivery, so refused ones leave room for
        // smaller ones later in the batch.
        ++counted[pending.token];
        used->second += pending.frame_bytes;
        added_bytes += pending.frame_bytes;
        outcomes.push_back(StoreOutcome::stored);
    }
    if (auto committed = transaction.commit(); !committed) return error(committed.error());
    for (const auto& [token, deliveries] : counted) rates_.count(token, deliveries);
    return outcomes;
}

// Needs write_mutex_ held and no transaction open on the writer, because it begins its own.
// Returns the number of rows removed, not the bytes.
Result<std::uint64_t> SqliteMailboxStore::purge_expired_locked(std::int64_t now) {
    SqliteTransaction transaction(*writer_);
    if (auto begun = transaction.begin(); !begun) return error(begun.error());
    // Summed in the same transaction and with the same condition as the deletion, so the bytes
    // match the rows that go.
    auto freed = single_number(*writer_, "SELECT COALESCE(SUM(frame_bytes), 0) FROM blobs WHERE expires_at <= ?", "", now);
    if (!freed) return error(freed.error());
    auto removal = writer_->prepare("DELETE FROM blobs WHERE expires_at <= ?");
    if (!removal) return error(removal.error());
    removal->bind(1, now);
    if (auto done = removal->run(); !done) return error(done.error());
    const auto removed = static_cast<std::uint64_t>(sqlite3_changes(writer_->handle()));
    if (auto done = transaction.commit(); !done) return error(done.error());
    // Capped at the current total so the unsigned counter cannot wrap. During open it is 0, and
    // freeing 500 bytes then subtracts min(0, 500) = 0.
    stored_bytes_ -= std::min(stored_bytes_.load(), *freed);
    return removed;
}

Result<std::uint64_t> SqliteMailboxStore::purge_expired() {
    std::lock_guard guard(write_mutex_);
    return purge_expired_locked(store_clock_ms());
}

// Returns live payloads with an id above `after`, in id order, until the next frame would pass the
// byte limit. With a limit of 100 and frames of 60 and 50, the first page holds the 60 and sets
// next to its id, and passing that back as `after` starts at the 50.
Result<MailboxPage> SqliteMailboxStore::page(const std::string& token, std::int64_t after, std::uint64_t page_frame_bytes,
                                             FirstFrame first) {
    std::lock_guard guard(read_mutex_);
    auto query = reader_->prepare(
        "SELECT id, payload, frame_bytes FROM blobs WHERE token = ? AND id > ? AND expires_at > ? ORDER BY id");
    if (!query) return error(query.error());
    query->bind(1, token).bind(2, after).bind(3, store_clock_ms());
    MailboxPage page;
    std::uint64_t page_bytes = 0;
    std::int64_t last = after;
    while (true) {
        auto row = query->step();
        if (!row) return error(row.error());
        // The rows ran out, so next is left unset: there is nothing more to fetch for now.
        if (!*row) return page;
        const auto frame_bytes = static_cast<std::uint64_t>(query->integer(2));
        // Normally the first frame is taken even if it is larger than the page, since otherwise a
        // reader could never get past it. With only_within_page the page may come back empty, with
        // next equal to `after`.
        const bool may_stop = !page.payloads.empty() || first == FirstFrame::only_within_page;
        if (may_stop && page_bytes + frame_bytes > page_frame_bytes) {
            page.next = last;
            return page;
        }
        last = query->integer(0);
        page_bytes += frame_bytes;
        page.payloads.push_back(query->blob(1));
    }
}

// Deletes by token and digest in one transaction and returns a row count for each deletion, in the
// order given. Digests that match nothing add 0, and a request without any digest returns before
// taking the lock.
Result<std::vector<std::uint64_t>> SqliteMailboxStore::remove(const std::vector<MailboxDeletion>& deletions) {
    std::vector<std::uint64_t> removed(deletions.size(), 0);
    if (std::all_of(deletions.begin(), deletions.end(), [](const auto& deletion) { return deletion.digests.empty(); })) {
        return removed;
    }
    std::lock_guard guard(write_mutex_);
    SqliteTransaction transaction(*writer_);
    if (auto begun = transaction.begin(); !begun) return error(begun.error());
    auto removal = writer_->prepare("DELETE FROM blobs WHERE token = ? AND digest = ? RETURNING frame_bytes");
    if (!removal) return error(removal.error());
    std::uint64_t freed = 0;
    for (std::size_t i = 0; i < deletions.size(); ++i) {
        const auto& digests = deletions[i].digests;
        // The set drops digests repeated within one deletion, so each is looked up once.
        for (const std::string& digest : std::unordered_set<std::string>(digests.begin(), digests.end())) {
            removal->reset();
            removal->bind(1, deletions[i].token).bind_blob(2, digest);
            // One digest can match several rows, such as an expired copy and a newer one. Each
            // returned row adds to the count and to the freed bytes, and stepping to the end
            // finishes the statement before its next reset.
            while (true) {
                auto row = removal->step();
                if (!row) return error(row.error());
                if (!*row) break;
                ++removed[i];
                freed += static_cast<std::uint64_t>(removal->integer(0));
            }
        }
    }
    if (auto committed = transaction.commit(); !committed) return error(committed.error());
    // Expired rows are part of the total until they are deleted, so their bytes are subtracted
    // here too.
    stored_bytes_ -= std::min(stored_bytes_.load(), freed);
    return removed;
}

}  // namespace hushbox::services
