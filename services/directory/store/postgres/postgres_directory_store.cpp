/*
 * Keeps the directory's log in PostgreSQL: entries by leaf index, a tree head for each batch that
 * logged something, and one signed head per signed tree size. Loading reads entries, heads and the
 * newest signed head from a single snapshot. Appending writes a batch's entries, queue outcomes
 * and heads in one transaction, and refuses if the log is not the size the sequencer expects. Each
 * write also notifies the log channel inside its transaction, so PostgreSQL wakes listeners only
 * once the change is committed and visible.
 */
#include "services/directory/store/postgres/postgres_directory_store.hpp"

#include <chrono>

#include "services/common/migrations.hpp"
#include "services/directory/store/older_form_log.hpp"
#include "services/directory/store/postgres/registration_queue.hpp"

namespace hushbox::services {
namespace {

// The steps build on one another, so their order is fixed and a change belongs in a new step at
// the end: editing an old one would not reach databases already past it. The third step relies on
// the name PostgreSQL gave the first step's unnamed CHECK. The fourth deletes signed heads before
// tree heads because of the foreign key, and empties entries and the queue first because a NOT
// NULL column without a default cannot be added to a table that has rows.
const MigrationSteps kSteps = {
    R"(CREATE TABLE entries (
           leaf_index bigint PRIMARY KEY,
           address text NOT NULL UNIQUE,
           signing_public_key text NOT NULL,
           ratchet_public_key text NOT NULL,
           ratchet_epoch bigint NOT NULL);
       CREATE TABLE tree_heads (
           tree_size bigint PRIMARY KEY,
           root_hash bytea NOT NULL,
           sequenced_at bigint NOT NULL);
       CREATE TABLE signed_tree_heads (
           tree_size bigint PRIMARY KEY REFERENCES tree_heads,
           timestamp_ms bigint NOT NULL,
           signature bytea NOT NULL);
       CREATE TABLE registration_queue (
           id bigserial PRIMARY KEY,
           address text NOT NULL,
           signing_public_key text NOT NULL,
           ratchet_public_key text NOT NULL,
           ratchet_epoch bigint NOT NULL,
           outcome text CHECK (outcome IN ('sequenced', 'taken')),
           leaf_index bigint);
       CREATE INDEX registration_queue_waiting ON registration_queue (id) WHERE outcome IS NULL;)",
    // When a row was decided (on the database's clock), so rows whose receiver died before
    // taking its answer can be cleared later.
    "ALTER TABLE registration_queue ADD COLUMN decided_at bigint",
    // A registration may also be refused because another entry holds its ratchet key.
    "ALTER TABLE registration_queue DROP CONSTRAINT registration_queue_outcome_check, "
    "ADD CONSTRAINT registration_queue_outcome_check CHECK (outcome IN ('sequenced', 'taken', 'ratchet key taken'))",
    // Leaves carry their owner's signature. Leaves of the older form hash without one, so
    // they cannot join the new log: it starts empty, and so does the queue.
    R"(DELETE FROM signed_tree_heads;
       DELETE FROM tree_heads;
       DELETE FROM entries;
       DELETE FROM registration_queue;
       ALTER TABLE entries ADD COLUMN signature text NOT NULL;
       ALTER TABLE registration_queue ADD COLUMN signature text NOT NULL;)",
    // Each witness's newest cosignature of each head, as its signature line.
    R"(CREATE TABLE cosignatures (
           tree_size bigint NOT NULL REFERENCES tree_heads,
           witness text NOT NULL,
           line text NOT NULL,
           PRIMARY KEY (tree_size, witness));)",
    // Whether the leaf says its identity publishes day keys (1) or is of the older kind (0).
    R"(ALTER TABLE entries ADD COLUMN day_keys bigint NOT NULL DEFAULT 0 CHECK (day_keys IN (0, 1));
       ALTER TABLE registration_queue ADD COLUMN day_keys bigint NOT NULL DEFAULT 0 CHECK (day_keys IN (0, 1));)",
    // Day keys are no leaves: each address's highest generation is kept for good, so a replaced
    // device stays shut out, while the keys themselves are forgotten once their day is long past.
    R"(CREATE TABLE day_key_generations (
           address text PRIMARY KEY,
           generation bigint);
       CREATE TABLE day_keys (
           address text NOT NULL,
           day bigint NOT NULL,
           generation bigint NOT NULL,
           ratchet_public_key text NOT NULL,
           signature text NOT NULL,
           PRIMARY KEY (address, day));
       CREATE INDEX day_keys_by_day ON day_keys (day);)",
};

// Whether the log holds entries from before leaves carried their owner's signature.
Result<bool> holds_older_form_entries(PostgresConnection& connection) {
    // Both halves are needed: on a fresh database the signature column is missing too, but so is
    // the table, and that must not count as the older form.
    auto older = connection.run(
        "SELECT EXISTS (SELECT 1 FROM information_schema.tables WHERE table_schema = $1 AND table_name = 'entries') "
        "AND NOT EXISTS (SELECT 1 FROM information_schema.columns "
        "WHERE table_schema = $1 AND table_name = 'entries' AND column_name = 'signature')",
        {std::string_view(kDirectorySchema)});
    if (!older) return error(older.error());
    if (!older->flag(0, 0)) return false;
    // A separate query, because naming entries fails outright where the table does not exist. An
    // older table without rows gives false, so no notice is printed for it.
    auto rows = connection.run("SELECT EXISTS (SELECT 1 FROM entries)");
    if (!rows) return error(rows.error());
    return rows->flag(0, 0);
}

Error damaged(const std::string& text) { return error("directory log damaged: " + text); }

}  // namespace

Result<void> migrate_directory_schema(PostgresConnection& connection) {
    // Instances starting together may each see the older entries before one of them migrates;
    // each then says so.
    auto older = holds_older_form_entries(connection);
    // This has to be known before migrating: afterwards the signature column exists and the older
    // entries are deleted, so the question would always be answered with no.
    if (!older) return error(older.error());
    if (auto migrated = migrate(connection, kDirectorySchema, kSteps); !migrated) return migrated;
    // Told only after the migration succeeded; a failed one has not started a new log.
    if (*older) report_new_log_over_older_form();
    return {};
}

// Returns the leaves from first_leaf on and the heads strictly larger than above_size. Leaves
// count from 0, so a caller already holding 10 entries and the head of size 10 passes 10 for both
// and gets leaf 10 onwards and heads from size 11. Passing 0 for both reads the whole log.
Result<LogSnapshot> PostgresDirectoryStore::load(std::uint64_t first_leaf, std::uint64_t above_size) {
    PostgresTransaction transaction(connection_);
    // Repeatable read gives the three SELECTs below one view of the data. At the default level, a
    // batch committed between them could show up as a head whose entries were not read.
    if (auto begun = transaction.begin("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"); !begun) return error(begun.error());
    LogSnapshot snapshot;
    auto entries = connection_.run(
        "SELECT leaf_index, address, signing_public_key, ratchet_public_key, ratchet_epoch, signature, day_keys "
        "FROM entries WHERE leaf_index >= $1 ORDER BY leaf_index",
        {static_cast<std::int64_t>(first_leaf)});
    if (!entries) return error(entries.error());
    for (int row = 0; row < entries->size(); ++row) {
        // Rows arrive sorted, so each must carry the next index. With first_leaf 5 and rows 5, 6
        // and 8, the third row is expected to be 7 and the load stops there.
        const std::uint64_t expected = first_leaf + snapshot.entries.size();
        if (entries->integer(row, 0) != static_cast<std::int64_t>(expected)) {
            return damaged("leaf " + std::to_string(expected) + " is missing");
        }
        snapshot.entries.push_back({entries->text(row, 1), entries->text(row, 2), entries->text(row, 3),
                                    static_cast<std::uint64_t>(entries->integer(row, 4)), entries->text(row, 5),
                                    entries->integer(row, 6) != 0});
    }
    auto heads = connection_.run(
        "SELECT tree_size, root_hash, sequenced_at FROM tree_heads WHERE tree_size > $1 ORDER BY tree_size",
        {static_cast<std::int64_t>(above_size)});
    if (!heads) return error(heads.error());
    for (int row = 0; row < heads->size(); ++row) {
        const std::string root = heads->bytes(row, 1);
        // Checked before copying, since root_hash has a fixed size and a longer value would be
        // written past its end.
        if (root.size() != 32) return damaged("a tree head has no 32-byte root");
        TreeHead head{static_cast<std::uint64_t>(heads->integer(row, 0)), {}};
        std::copy(root.begin(), root.end(), head.root_hash.begin());
        snapshot.heads.push_back(head);
        // Kept in step with snapshot.heads: the same index in both lists describes the same head.
        snapshot.sequenced_at.push_back(heads->integer(row, 2));
    }
    // Not limited by above_size, because a head can be signed again at an unchanged size and a
    // caller that is up to date on entries still needs the newer timestamp and signature. The join
    // supplies the root hash, which the signed heads table does not hold.
    auto signed_head = connection_.run(
        "SELECT s.tree_size, h.root_hash, s.timestamp_ms, s.signature FROM signed_tree_heads s "
        "JOIN tree_heads h ON h.tree_size = s.tree_size ORDER BY s.tree_size DESC LIMIT 1");
    if (!signed_head) return error(signed_head.error());
    if (signed_head->size() > 0) {
        snapshot.signed_head = signed_tree_head_from(
            static_cast<std::uint64_t>(signed_head->integer(0, 0)), signed_head->bytes(0, 1),
            static_cast<std::uint64_t>(signed_head->integer(0, 2)), signed_head->bytes(0, 3));
    }
    if (auto done = transaction.commit(); !done) return error(done.error());
    return snapshot;
}

// Opens no transaction itself; record_signed_head and append call it inside theirs, so that the
// row and the notification take effect together. The tree head of that size must already be
// stored, as the foreign key demands. Signing the same size again overwrites its timestamp and
// signature.
Result<void> PostgresDirectoryStore::upsert_signed_head(const SignedTreeHead& signed_head) {
    auto recorded = connection_.run(
        "INSERT INTO signed_tree_heads (tree_size, timestamp_ms, signature) VALUES ($1, $2, $3) "
        "ON CONFLICT (tree_size) DO UPDATE SET timestamp_ms = excluded.timestamp_ms, signature = excluded.signature",
        {static_cast<std::int64_t>(signed_head.head.tree_size), static_cast<std::int64_t>(signed_head.timestamp_ms),
         PostgresBytes{signature_bytes(signed_head)}});
    if (!recorded) return error(recorded.error());
    auto notified = connection_.run("SELECT pg_notify($1, '')", {std::string_view(kLogChannel)});
    if (!notified) return error(notified.error());
    return {};
}

// Newest heads come first, and the limit counts heads rather than rows: the inner query picks the
// sizes, the outer one fetches all their cosignatures. With three heads of two cosignatures each
// and a limit of 2, four rows come back and form two heads.
Result<std::vector<CosignedHead>> PostgresDirectoryStore::cosigned_heads(std::uint64_t from_size, std::size_t limit) {
    auto rows = connection_.run(
        "SELECT c.tree_size, h.root_hash, s.timestamp_ms, s.signature, c.line FROM cosignatures c "
        "JOIN tree_heads h ON h.tree_size = c.tree_size JOIN signed_tree_heads s ON s.tree_size = c.tree_size "
        "WHERE c.tree_size IN (SELECT DISTINCT tree_size FROM cosignatures WHERE tree_size >= $1 "
        "ORDER BY tree_size DESC LIMIT $2) ORDER BY c.tree_size DESC, c.witness",
        {static_cast<std::int64_t>(from_size), static_cast<std::int64_t>(limit)});
    if (!rows) return error(rows.error());
    std::vector<CosignedHead> heads;
    for (int row = 0; row < rows->size(); ++row) {
        const auto size = static_cast<std::uint64_t>(rows->integer(row, 0));
        // The sort keeps the rows of one head together, so a change of size starts a new one:
        // sizes 9, 9, 7 give a head with two lines, then a head with one.
        if (heads.empty() || heads.back().signed_head.head.tree_size != size) {
            auto signed_head = signed_tree_head_from(size, rows->bytes(row, 1),
                                                     static_cast<std::uint64_t>(rows->integer(row, 2)), rows->bytes(row, 3));
            // The skipped size never becomes heads.back(), so its further rows enter this branch
            // again and are skipped too, and none of their lines is added to the head before it.
            if (!signed_head) continue;  // a damaged row: that head is not served
            heads.push_back({*signed_head, {}});
        }
        heads.back().cosignatures.push_back(rows->text(row, 4));
    }
    return heads;
}

// A repeated cosignature from the same witness replaces its earlier line. A tree size without a
// recorded tree head is refused by the foreign key and comes back as an error.
Result<void> PostgresDirectoryStore::record_cosignature(std::uint64_t tree_size, const std::string& witness,
                                                        const std::string& line) {
    PostgresTransaction transaction(connection_);
    if (auto begun = transaction.begin(); !begun) return begun;
    auto recorded = connection_.run(
        "INSERT INTO cosignatures (tree_size, witness, line) VALUES ($1, $2, $3) "
        "ON CONFLICT (tree_size, witness) DO UPDATE SET line = excluded.line",
        {static_cast<std::int64_t>(tree_size), std::string_view(witness), std::string_view(line)});
    if (!recorded) return error(recorded.error());
    auto notified = connection_.run("SELECT pg_notify($1, '')", {std::string_view(kLogChannel)});
    if (!notified) return error(notified.error());
    return transaction.commit();
}

// For signing a size the log already has, as when a head is refreshed; a new size goes through
// append, which stores the tree head first.
Result<void> PostgresDirectoryStore::record_signed_head(const SignedTreeHead& signed_head) {
    PostgresTransaction transaction(connection_);
    if (auto begun = transaction.begin(); !begun) return begun;
    if (auto done = upsert_signed_head(signed_head); !done) return done;
    return transaction.commit();
}

// The admitted list runs parallel to the batch and must be at least as long. first_leaf is both
// the size the log must have now and the index of the next leaf, and signed_head must describe the
// tree after the admitted entries are added. Any early return leaves the transaction uncommitted,
// so a batch is written whole or not at all.
Result<void> PostgresDirectoryStore::append(std::uint64_t first_leaf, const std::vector<DirectoryLeaf>& batch,
                                            const std::vector<Admission>& admitted, const SignedTreeHead& signed_head) {
    PostgresTransaction transaction(connection_);
    if (auto begun = transaction.begin(); !begun) return begun;
    // The largest tree head gives the log's size, and an empty log counts as 0. If the log has
    // reached 120 and the caller still believes 118, it is refused here. Should two appends pass
    // this check together, the primary key on leaf_index lets only one of them store a given leaf.
    auto size = connection_.run("SELECT coalesce(max(tree_size), 0)::bigint FROM tree_heads");
    if (!size) return error(size.error());
    if (size->integer(0, 0) != static_cast<std::int64_t>(first_leaf)) {
        return error("the shared log holds " + std::to_string(size->integer(0, 0)) + " entries, not the " +
                     std::to_string(first_leaf) + " this sequencer appends to");
    }
    // Moves on only for admitted entries, so refusals leave no gaps. From first_leaf 10 with the
    // second of three entries refused, the others become leaves 10 and 11 and the count ends at
    // 12.
    std::uint64_t leaf = first_leaf;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const DirectoryLeaf& entry = batch[i];
        const bool logged = admitted[i] == Admission::admitted;
        if (logged) {
            auto inserted = connection_.run(
                "INSERT INTO entries (leaf_index, address, signing_public_key, ratchet_public_key, ratchet_epoch, "
                "signature, day_keys) VALUES ($1, $2, $3, $4, $5, $6, $7)",
                {static_cast<std::int64_t>(leaf), std::string_view(entry.address),
                 std::string_view(entry.signing_public_key), std::string_view(entry.ratchet_public_key),
                 static_cast<std::int64_t>(entry.ratchet_epoch), std::string_view(entry.signature),
                 std::int64_t{entry.day_keys ? 1 : 0}});
            if (!inserted) return error(inserted.error());
        }
        // queue_ids_[i] is the queue row of batch[i]. Entries beyond the end of queue_ids_ have no
        // queue row to answer, which is all of them when the list is empty.
        if (i < queue_ids_.size()) {
            // The outcome IS NULL condition lets a row be decided only once. A refused
            // registration gets its outcome with a NULL leaf_index.
            auto marked = connection_.run(
                "UPDATE registration_queue SET outcome = $2, leaf_index = $3, decided_at = " + kDatabaseMilliseconds +
                    " WHERE id = $1 AND outcome IS NULL",
                {queue_ids_[i], std::string_view(queue_outcome_text(admitted[i])),
                 logged ? PostgresParam(static_cast<std::int64_t>(leaf)) : PostgresParam(nullptr)});
            if (!marked) return error(marked.error());
            // No row changed means it was already decided or is gone. Failing here also undoes the
            // entry inserted for it above, so the log gains no leaf on the strength of a lost
            // decision.
            if (marked->affected() != 1) {
                return error("queued registration " + std::to_string(queue_ids_[i]) + " was decided elsewhere");
            }
        }
        if (logged) ++leaf;
    }
    // Without a new leaf the size is unchanged and its tree head may already be stored, so
    // inserting it again would break the primary key. signed_head is then not recorded.
    if (leaf > first_leaf) {
        // Whole seconds from this process's clock, unlike decided_at, which takes the database's.
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch());
        auto head = connection_.run(
            "INSERT INTO tree_heads (tree_size, root_hash, sequenced_at) VALUES ($1, $2, $3)",
            {static_cast<std::int64_t>(signed_head.head.tree_size), PostgresBytes{as_view(signed_head.head.root_hash)},
             static_cast<std::int64_t>(now.count())});
        if (!head) return error(head.error());
        // Follows the tree head insert because the signed head refers to that row; it also sends
        // the notification for this branch.
        if (auto done = upsert_signed_head(signed_head); !done) return done;
    } else {
        // Only "taken" outcomes: the waiting instances still need the wake-up.
        auto notified = connection_.run("SELECT pg_notify($1, '')", {std::string_view(kLogChannel)});
        if (!notified) return error(notified.error());
    }
    // Entries, outcomes and heads become visible to other instances together here, and the queued
    // notification goes out with them.
    return transaction.commit();
}

}  // namespace hushbox::services
