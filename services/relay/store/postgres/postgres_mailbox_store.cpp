/*
 * Stores, pages and deletes payloads per mailbox in PostgreSQL, with the limits decided inside the
 * transaction that inserts. Deliveries are queued by store() into batches that write_batch() runs
 * on one pooled connection, each batch a single transaction that commits or fails as a whole.
 * Storing, deleting and purging adjust the running total in store_usage in the same transaction as
 * the blob rows, so that the two move together. Paging takes no mailbox locks and resumes by row
 * id, while used_bytes() answers from a figure cached in memory.
 */
#include "services/relay/store/postgres/postgres_mailbox_store.hpp"

#include <algorithm>
#include <map>

#include "services/common/bytes.hpp"
#include "services/relay/store/postgres/postgres_relay_schema.hpp"

namespace hushbox::services {
namespace {

constexpr std::int64_t kRateWindowMs = 60 * 1000;
constexpr std::int64_t kUsageRefreshMs = 1000;

// Locks the mailbox's row (made on first use) and returns its rate window and count.
constexpr std::string_view kLockMailbox =
    "INSERT INTO mailboxes (token, window_start, deliveries) VALUES ($1, $2, 0) "
    "ON CONFLICT (token) DO UPDATE SET token = EXCLUDED.token RETURNING window_start, deliveries";

struct MailboxState {
    std::int64_t window_start = 0;
    std::uint64_t deliveries = 0;
    std::uint64_t used_bytes = 0;
};

// Negative figures become 0 instead of wrapping: -5 cast directly would read as
// 18446744073709551611 and look like a full store.
std::uint64_t as_count(std::int64_t value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; }

}  // namespace

Result<std::unique_ptr<MailboxStore>> PostgresMailboxStore::open(const std::string& uri, StoreLimits limits,
                                                                 std::size_t connections) {
    auto db = PostgresConnection::connect(uri, kRelaySchema);
    if (!db) return error(db.error());
    if (auto schema = migrate_relay_schema(**db); !schema) return error(schema.error());
    std::unique_ptr<MailboxStore> store(new PostgresMailboxStore(uri, limits, connections));
    if (auto purged = store->purge_expired(); !purged) return error(purged.error());
    return store;
}

PostgresMailboxStore::PostgresMailboxStore(const std::string& uri, StoreLimits limits, std::size_t connections)
    : limits_(limits),
      pool_(uri, kRelaySchema, connections),
      batches_([this](std::vector<Pending>& batch) { return write_batch(batch); }, std::chrono::milliseconds(0),
               error("relay store is closing")) {}

Result<StoreOutcome> PostgresMailboxStore::store(const std::string& token, const std::string& payload,
                                                 std::uint64_t frame_bytes) {
    // The digest is the raw SHA-256, the same value the schema migration fills in for older rows,
    // so a repeated delivery is matched against those too.
    return batches_.submit({token, payload, std::string(as_view(sha256(payload))), frame_bytes});
}

std::uint64_t PostgresMailboxStore::used_bytes() {
    const std::int64_t now = store_clock_ms();
    std::unique_lock refresh(usage_refresh_, std::try_to_lock);
    if (!refresh.owns_lock() || now - used_bytes_read_at_ms_ < kUsageRefreshMs) return used_bytes_;
    // Stamped before the query, so a failed lease or read is not retried at once either: an
    // attempt at 5000 ms holds off the next one until 6000 ms.
    used_bytes_read_at_ms_ = now;
    auto db = pool_.lease();
    if (!db) return used_bytes_;
    if (auto usage = (*db)->run("SELECT used_bytes FROM store_usage"); usage) used_bytes_ = as_count(usage->integer(0, 0));
    return used_bytes_;
}

std::vector<Result<StoreOutcome>> PostgresMailboxStore::write_batch(std::vector<Pending>& batch) {
    auto db = pool_.lease();
    if (!db) return std::vector<Result<StoreOutcome>>(batch.size(), error(db.error()));
    auto outcomes = insert_batch(**db, batch);
    if (!outcomes) return std::vector<Result<StoreOutcome>>(batch.size(), error(outcomes.error()));
    return std::vector<Result<StoreOutcome>>(outcomes->begin(), outcomes->end());
}

// Decides the deliveries in batch order and inserts the accepted ones in one transaction. A
// refusal is an ordinary outcome for its own entry; a database error returns before the commit, so
// nothing of the batch is stored.
Result<std::vector<StoreOutcome>> PostgresMailboxStore::insert_batch(PostgresConnection& db,
                                                                     const std::vector<Pending>& batch) {
    const std::int64_t now = store_clock_ms();
    std::uint64_t incoming = 0;
    for (const Pending& pending : batch) incoming += pending.frame_bytes;
    auto usage = db.run("SELECT used_bytes FROM store_usage");
    if (!usage) return error(usage.error());
    // An unlocked estimate that only decides whether to purge first, since store_usage counts
    // expired blobs until they are purged. With a limit of 1000, 950 used and 80 incoming, 1030
    // triggers it. It comes before the transaction begins because purge() opens its own on this
    // same connection.
    if (as_count(usage->integer(0, 0)) + incoming > limits_.store_max_bytes) {
        if (auto purged = purge(db, true); !purged) return error(purged.error());
    }

    PostgresTransaction transaction(db);
    if (auto begun = transaction.begin(); !begun) return error(begun.error());
    // Ordered by token: the lock order every writer follows.
    std::map<std::string, MailboxState> mailboxes;
    for (const Pending& pending : batch) mailboxes.try_emplace(pending.token);
    for (auto& [token, state] : mailboxes) {
        // On an existing row the upsert assigns the token to itself, which takes the row lock and
        // lets RETURNING yield the row; DO NOTHING would give no row to read.
        auto locked = db.run(kLockMailbox, {token, now});
        if (!locked) return error(locked.error());
        state.window_start = locked->integer(0, 0);
        state.deliveries = as_count(locked->integer(0, 1));
        // A window that began 60000 ms ago or earlier is over, so counting restarts at now; at
        // 59999 ms the old count still applies. The zeroed used_bytes is filled in below, after
        // this reset.
        if (now - state.window_start >= kRateWindowMs) state = {now, 0, 0};
        // Exact while the row is locked: every other writer of this mailbox has committed or waits.
        auto used = db.run("SELECT COALESCE(sum(frame_bytes), 0)::bigint FROM blobs WHERE token = $1 AND expires_at > $2",
                           {token, now});
        if (!used) return error(used.error());
        state.used_bytes = as_count(used->integer(0, 0));
    }
    // Held until the commit, so batches of all instances pass one at a time from here and the
    // total cannot change under the checks below. Taking it before the mailbox rows would break
    // the shared lock order.
    auto stored = db.run("SELECT used_bytes FROM store_usage FOR UPDATE");
    if (!stored) return error(stored.error());
    const std::uint64_t stored_bytes = as_count(stored->integer(0, 0));

    const std::int64_t expires_at = now + std::chrono::duration_cast<std::chrono::milliseconds>(limits_.retention).count();
    std::uint64_t added_bytes = 0;
    std::vector<StoreOutcome> outcomes;
    for (const Pending& pending : batch) {
        MailboxState& mailbox = mailboxes.at(pending.token);
        // Exact under the mailbox's lock, and sees this transaction's own rows.
        auto present = db.run("SELECT 1 FROM blobs WHERE token = $1 AND digest = $2 AND expires_at > $3",
                              {pending.token, PostgresBytes{pending.digest}, now});
        if (!present) return error(present.error());
        // Checked ahead of the limits, so a sender repeating a delivery learns it is stored even
        // when the mailbox is full, and uses up no rate. The second of two equal payloads in one
        // batch ends here as well.
        if (present->size() > 0) {
            outcomes.push_back(StoreOutcome::already_stored);
            continue;
        }
        if (mailbox.deliveries >= limits_.deliveries_per_minute) {
            outcomes.push_back(StoreOutcome::rate_limited);
            continue;
        }
        // Refused frames add nothing to added_bytes, so a later, smaller one can still fit: with a
        // limit of 1000 and 900 stored, frames of 80, 50 and 20 pass, fail and pass this check,
        // ending at exactly 1000.
        if (stored_bytes + added_bytes + pending.frame_bytes > limits_.store_max_bytes) {
            outcomes.push_back(StoreOutcome::store_full);
            continue;
        }
        if (mailbox.used_bytes + pending.frame_bytes > limits_.mailbox_max_bytes) {
            outcomes.push_back(StoreOutcome::mailbox_full);
            continue;
        }
        auto inserted =
            db.run("INSERT INTO blobs (token, payload, frame_bytes, expires_at, digest) VALUES ($1, $2, $3, $4, $5)",
                   {pending.token, PostgresBytes{pending.payload}, static_cast<std::int64_t>(pending.frame_bytes),
                    expires_at, PostgresBytes{pending.digest}});
        if (!inserted) return error(inserted.error());
        ++mailbox.deliveries;
        mailbox.used_bytes += pending.frame_bytes;
        added_bytes += pending.frame_bytes;
        outcomes.push_back(StoreOutcome::stored);
    }
    for (const auto& [token, state] : mailboxes) {
        auto counted = db.run("UPDATE mailboxes SET window_start = $2, deliveries = $3 WHERE token = $1",
                              {token, state.window_start, static_cast<std::int64_t>(state.deliveries)});
        if (!counted) return error(counted.error());
    }
    if (added_bytes > 0) {
        auto grown = db.run("UPDATE store_usage SET used_bytes = used_bytes + $1", {static_cast<std::int64_t>(added_bytes)});
        if (!grown) return error(grown.error());
    }
    if (auto committed = transaction.commit(); !committed) return error(committed.error());
    used_bytes_ = stored_bytes + added_bytes;
    return outcomes;
}

// Deletes expired blobs and returns how many rows went, not their bytes. The advisory lock belongs
// to the transaction and ends with it. Without waiting, a turn held elsewhere gives 0, which looks
// the same as nothing having expired.
Result<std::uint64_t> PostgresMailboxStore::purge(PostgresConnection& db, bool wait_for_turn) {
    PostgresTransaction transaction(db);
    if (auto begun = transaction.begin(); !begun) return error(begun.error());
    auto turn = db.run(wait_for_turn ? "SELECT true FROM pg_advisory_xact_lock(hashtext('hushbox relay retention'))"
                                     : "SELECT pg_try_advisory_xact_lock(hashtext('hushbox relay retention'))");
    if (!turn) return error(turn.error());
    if (!turn->flag(0, 0)) return std::uint64_t{0};
    // Rows an owner is deleting right now are theirs; the next clean-up takes what remains.
    auto gone = db.run(
        "WITH gone AS (DELETE FROM blobs WHERE id IN "
        "(SELECT id FROM blobs WHERE expires_at <= $1 FOR UPDATE SKIP LOCKED) RETURNING frame_bytes) "
        "SELECT count(*), COALESCE(sum(frame_bytes), 0)::bigint FROM gone",
        {store_clock_ms()});
    if (!gone) return error(gone.error());
    const std::uint64_t removed = as_count(gone->integer(0, 0));
    if (removed > 0) {
        auto shrunk = db.run("UPDATE store_usage SET used_bytes = used_bytes - $1", {gone->integer(0, 1)});
        if (!shrunk) return error(shrunk.error());
    }
    if (auto committed = transaction.commit(); !committed) return error(committed.error());
    return removed;
}

// The mailbox cut-off matches the one in insert_batch(): a window at least 60000 ms old would be
// reset by the next delivery anyway, so dropping its row loses no count.
Result<std::uint64_t> PostgresMailboxStore::purge_expired() {
    auto db = pool_.lease();
    if (!db) return error(db.error());
    auto removed = purge(**db, false);
    if (!removed) return removed;
    // Rate windows that ended a while ago; one a writer holds right now is left for next time.
    auto forgotten = (*db)->run(
        "DELETE FROM mailboxes WHERE token IN "
        "(SELECT token FROM mailboxes WHERE window_start <= $1 FOR UPDATE SKIP LOCKED)",
        {store_clock_ms() - kRateWindowMs});
    if (!forgotten) return error(forgotten.error());
    return removed;
}

Result<MailboxPage> PostgresMailboxStore::page(const std::string& token, std::int64_t after,
                                               std::uint64_t page_frame_bytes, FirstFrame first) {
    const std::int64_t now = store_clock_ms();
    auto db = pool_.lease();
    if (!db) return error(db.error());
    // Sizes first, so that only the payloads of this page are fetched.
    auto sizes = (*db)->run("SELECT id, frame_bytes FROM blobs WHERE token = $1 AND id > $2 AND expires_at > $3 ORDER BY id",
                            {token, after, now});
    if (!sizes) return error(sizes.error());
    MailboxPage page;
    std::uint64_t page_bytes = 0;
    int rows = 0;
    // Stops at the first row that does not fit rather than skipping it, since the next page
    // resumes from a single id. With a budget of 100 and frames of 60, 30 and 20, two rows are
    // taken (90) and next is the second one's id. Unless first is only_within_page, the first row
    // is taken at any size, so an oversized frame cannot stall the paging.
    for (; rows < sizes->size(); ++rows) {
        const std::uint64_t frame_bytes = as_count(sizes->integer(rows, 1));
        const bool may_stop = rows > 0 || first == FirstFrame::only_within_page;
        if (may_stop && page_bytes + frame_bytes > page_frame_bytes) break;
        page_bytes += frame_bytes;
    }
    if (rows == 0) {
        // Blobs exist but the first is over the budget: next repeats the caller's position, which
        // tells this case from an empty mailbox.
        if (sizes->size() > 0) page.next = after;
        return page;
    }
    const std::int64_t last = sizes->integer(rows - 1, 0);
    if (rows < sizes->size()) page.next = last;
    auto payloads = (*db)->run(
        "SELECT payload FROM blobs WHERE token = $1 AND id > $2 AND id <= $3 AND expires_at > $4 ORDER BY id",
        {token, after, last, now});
    if (!payloads) return error(payloads.error());
    for (int row = 0; row < payloads->size(); ++row) page.payloads.push_back(payloads->bytes(row, 0));
    return page;
}

// Removes by digest for several mailboxes in one transaction and returns the counts at the
// positions of the input, whatever order the work is done in. Entries without digests keep 0 and
// are left out, since an empty IN list is not valid SQL.
Result<std::vector<std::uint64_t>> PostgresMailboxStore::remove(const std::vector<MailboxDeletion>& deletions) {
    std::vector<std::uint64_t> removed(deletions.size(), 0);
    // Mailbox rows are locked in token order, as everywhere.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < deletions.size(); ++i) {
        if (!deletions[i].digests.empty()) order.push_back(i);
    }
    if (order.empty()) return removed;
    std::sort(order.begin(), order.end(),
              [&deletions](std::size_t a, std::size_t b) { return deletions[a].token < deletions[b].token; });
    auto db = pool_.lease();
    if (!db) return error(db.error());
    PostgresTransaction transaction(**db);
    if (auto begun = transaction.begin(); !begun) return error(begun.error());
    const std::int64_t now = store_clock_ms();
    for (std::size_t i : order) {
        if (auto locked = (*db)->run(kLockMailbox, {deletions[i].token, now}); !locked) return error(locked.error());
    }
    std::int64_t freed = 0;
    for (std::size_t i : order) {
        std::vector<PostgresParam> params{deletions[i].token};
        std::string wanted;
        for (const std::string& digest : deletions[i].digests) {
            params.emplace_back(PostgresBytes{digest});
            // The token is $1, so the digests start at $2: two of them give "$2, $3", matching
            // their places in params.
            wanted += (wanted.empty() ? "$" : ", $") + std::to_string(params.size());
        }
        auto gone = (*db)->run("WITH gone AS (DELETE FROM blobs WHERE token = $1 AND digest IN (" + wanted +
                                   ") RETURNING frame_bytes) SELECT count(*), COALESCE(sum(frame_bytes), 0)::bigint FROM gone",
                               params);
        if (!gone) return error(gone.error());
        removed[i] = as_count(gone->integer(0, 0));
        freed += gone->integer(0, 1);
    }
    if (freed > 0) {
        auto shrunk = (*db)->run("UPDATE store_usage SET used_bytes = used_bytes - $1", {freed});
        if (!shrunk) return error(shrunk.error());
    }
    if (auto committed = transaction.commit(); !committed) return error(committed.error());
    return removed;
}

}  // namespace hushbox::services
