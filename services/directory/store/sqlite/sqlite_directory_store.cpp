/*
 * The directory's log is kept here in one SQLite file: leaves, the tree heads they led to, the
 * signatures over those heads and the witnesses' cosignatures. open brings the schema up to date
 * before handing out a store, while open_read_only changes nothing and refuses a file it would
 * have to convert. append writes leaves, head and signed head in one transaction, and load reads
 * them back while checking that no leaf is missing in between. The tables are tied together by
 * tree size, which is the key for heads, signatures and cosignatures alike.
 */
#include "services/directory/store/sqlite/sqlite_directory_store.hpp"

#include <algorithm>
#include <chrono>

#include "services/common/migrations.hpp"
#include "services/directory/store/older_form_log.hpp"

namespace hushbox::services {
namespace {

// Order matters, as later steps build on the tables that earlier ones leave behind. The second
// drops entries without IF EXISTS because the first has made sure it is there, the third refers to
// tree_heads, and the fourth adds a column to the entries table that the second rebuilt.
const MigrationSteps kSteps = {
    // The schema from before versions were kept, so an existing file is taken over as it is.
    R"(CREATE TABLE IF NOT EXISTS entries (
           leaf_index INTEGER PRIMARY KEY,
           address TEXT NOT NULL UNIQUE,
           signing_public_key TEXT NOT NULL,
           ratchet_public_key TEXT NOT NULL,
           ratchet_epoch INTEGER NOT NULL);
       CREATE TABLE IF NOT EXISTS tree_heads (
           tree_size INTEGER PRIMARY KEY,
           root_hash BLOB NOT NULL,
           sequenced_at INTEGER NOT NULL);
       CREATE TABLE IF NOT EXISTS signed_tree_heads (
           tree_size INTEGER PRIMARY KEY,
           timestamp_ms INTEGER NOT NULL,
           signature BLOB NOT NULL);)",
    // Leaves carry their owner's signature. Leaves of the older form hash without one, so
    // they cannot join the new log: it starts empty.
    R"(DROP TABLE entries;
       CREATE TABLE entries (
           leaf_index INTEGER PRIMARY KEY,
           address TEXT NOT NULL UNIQUE,
           signing_public_key TEXT NOT NULL,
           ratchet_public_key TEXT NOT NULL,
           ratchet_epoch INTEGER NOT NULL,
           signature TEXT NOT NULL);
       DELETE FROM signed_tree_heads;
       DELETE FROM tree_heads;)",
    // Each witness's newest cosignature of each head, as its signature line.
    R"(CREATE TABLE cosignatures (
           tree_size INTEGER NOT NULL REFERENCES tree_heads,
           witness TEXT NOT NULL,
           line TEXT NOT NULL,
           PRIMARY KEY (tree_size, witness));)",
    // Whether the leaf says its identity publishes day keys (1) or is of the older kind (0).
    "ALTER TABLE entries ADD COLUMN day_keys INTEGER NOT NULL DEFAULT 0",
    // Day keys are no leaves: each address's highest generation is kept for good, so a replaced
    // device stays shut out, while the keys themselves are forgotten once their day is long past.
    R"(CREATE TABLE day_key_generations (
           address TEXT PRIMARY KEY,
           generation INTEGER NOT NULL);
       CREATE TABLE day_keys (
           address TEXT NOT NULL,
           day INTEGER NOT NULL,
           generation INTEGER NOT NULL,
           ratchet_public_key TEXT NOT NULL,
           signature TEXT NOT NULL,
           PRIMARY KEY (address, day));
       CREATE INDEX day_keys_by_day ON day_keys (day);)",
};

// Whether the file's entries are of the form from before leaves carried their owner's signature.
enum class EntriesForm { current, older_and_empty, older_with_entries };

// The older form is recognized by an entries table without a signature column. A new file has no
// such table at all and therefore counts as current.
Result<EntriesForm> entries_form(SqliteDatabase& db) {
    auto older = db.prepare(
        "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'entries') "
        "AND NOT EXISTS (SELECT 1 FROM pragma_table_info('entries') WHERE name = 'signature')");
    if (!older) return error(older.error());
    // SELECT EXISTS yields exactly one row, so only an error has to be checked before reading
    // column 0. The same holds for the second query.
    if (auto row = older->step(); !row) return error(row.error());
    if (older->integer(0) == 0) return EntriesForm::current;
    auto rows = db.prepare("SELECT EXISTS (SELECT 1 FROM entries)");
    if (!rows) return error(rows.error());
    if (auto row = rows->step(); !row) return error(row.error());
    return rows->integer(0) != 0 ? EntriesForm::older_with_entries : EntriesForm::older_and_empty;
}

}  // namespace

Result<std::unique_ptr<SqliteDirectoryStore>> SqliteDirectoryStore::open(const std::filesystem::path& file) {
    if (file.has_parent_path()) {
        if (auto folder = prepare_data_folder(file.parent_path()); !folder) return error(folder.error());
    }
    auto db = SqliteDatabase::open(file.string());
    if (!db) return error(db.error());
    // The form has to be read before migrating: the second step rebuilds entries, and afterwards
    // nothing would show that older leaves had been there.
    auto form = entries_form(**db);
    if (!form) return error(form.error());
    if (auto migrated = migrate(**db, kSteps); !migrated) return error(migrated.error());
    // Reported only once the migration has succeeded, and only if there were leaves that the new
    // log leaves out.
    if (*form == EntriesForm::older_with_entries) report_new_log_over_older_form();
    return std::unique_ptr<SqliteDirectoryStore>(new SqliteDirectoryStore(std::move(*db)));
}

Result<std::unique_ptr<SqliteDirectoryStore>> SqliteDirectoryStore::open_read_only(const std::filesystem::path& file) {
    auto db = SqliteDatabase::open_read_only(file.string());
    if (!db) return error(db.error());
    if (auto known = expect_known_version(**db, kSteps); !known) return error(known.error());
    auto form = entries_form(**db);
    if (!form) return error(form.error());
    // Both older forms are refused, even an empty one, because the queries in load name columns
    // that such a file does not have.
    if (*form != EntriesForm::current) return error("the log is of an older form; the directory starts a new log on it");
    return std::unique_ptr<SqliteDirectoryStore>(new SqliteDirectoryStore(std::move(*db)));
}

// first_leaf and above_size are what the caller already holds: leaves come from first_leaf on, and
// heads only for sizes strictly greater than above_size.
Result<LogSnapshot> SqliteDirectoryStore::load(std::uint64_t first_leaf, std::uint64_t above_size) {
    LogSnapshot snapshot;
    auto entries = db_->prepare(
        "SELECT leaf_index, address, signing_public_key, ratchet_public_key, ratchet_epoch, signature, day_keys "
        "FROM entries WHERE leaf_index >= ? ORDER BY leaf_index");
    if (!entries) return error(entries.error());
    entries->bind(1, static_cast<std::int64_t>(first_leaf));
    while (true) {
        auto row = entries->step();
        if (!row) return error(row.error());
        if (!*row) break;
        // Leaves must follow each other without a gap, because a leaf's position in the tree is
        // its index. With first_leaf 5 and three entries read so far, the next row has to be leaf
        // 8; if it is leaf 9, loading stops with an error instead of shifting every later entry by
        // one.
        const std::uint64_t expected = first_leaf + snapshot.entries.size();
        if (entries->integer(0) != static_cast<std::int64_t>(expected)) {
            return error("directory log damaged: leaf " + std::to_string(expected) + " is missing");
        }
        snapshot.entries.push_back({entries->text(1), entries->text(2), entries->text(3),
                                    static_cast<std::uint64_t>(entries->integer(4)), entries->text(5),
                                    entries->integer(6) != 0});
    }

    auto heads = db_->prepare("SELECT tree_size, root_hash, sequenced_at FROM tree_heads WHERE tree_size > ? ORDER BY tree_size");
    if (!heads) return error(heads.error());
    heads->bind(1, static_cast<std::int64_t>(above_size));
    while (true) {
        auto row = heads->step();
        if (!row) return error(row.error());
        if (!*row) break;
        std::string root = heads->blob(1);
        // Checked before the copy below, which writes into a fixed-size array and would run past
        // its end with a longer blob.
        if (root.size() != 32) return error("directory log damaged: a tree head has no 32-byte root");
        TreeHead head{static_cast<std::uint64_t>(heads->integer(0)), {}};
        std::copy(root.begin(), root.end(), head.root_hash.begin());
        // heads and sequenced_at grow together, so the same position in both belongs to the same
        // head.
        snapshot.heads.push_back(head);
        snapshot.sequenced_at.push_back(heads->integer(2));
    }

    // Only the signed head with the largest size is wanted. The root comes from tree_heads, as
    // signed_tree_heads does not store it. With no signed head yet there is no row, and the
    // snapshot's field keeps its initial value.
    auto signed_head = db_->prepare(
        "SELECT s.tree_size, h.root_hash, s.timestamp_ms, s.signature FROM signed_tree_heads s "
        "JOIN tree_heads h ON h.tree_size = s.tree_size ORDER BY s.tree_size DESC LIMIT 1");
    if (!signed_head) return error(signed_head.error());
    auto row = signed_head->step();
    if (!row) return error(row.error());
    if (*row) {
        snapshot.signed_head = signed_tree_head_from(
            static_cast<std::uint64_t>(signed_head->integer(0)), signed_head->blob(1),
            static_cast<std::uint64_t>(signed_head->integer(2)), signed_head->blob(3));
    }
    return snapshot;
}

// The limit counts heads, not cosignatures, which is why it sits in the inner query. With limit 2,
// two witnesses on size 10 and one each on sizes 8 and 5, the outer query returns three rows, and
// these become two heads: 10 with two lines and 8 with one.
Result<std::vector<CosignedHead>> SqliteDirectoryStore::cosigned_heads(std::uint64_t from_size, std::size_t limit) {
    auto rows = db_->prepare(
        "SELECT c.tree_size, h.root_hash, s.timestamp_ms, s.signature, c.line FROM cosignatures c "
        "JOIN tree_heads h ON h.tree_size = c.tree_size JOIN signed_tree_heads s ON s.tree_size = c.tree_size "
        "WHERE c.tree_size IN (SELECT DISTINCT tree_size FROM cosignatures WHERE tree_size >= ? "
        "ORDER BY tree_size DESC LIMIT ?) ORDER BY c.tree_size DESC, c.witness");
    if (!rows) return error(rows.error());
    rows->bind(1, static_cast<std::int64_t>(from_size)).bind(2, static_cast<std::int64_t>(limit));
    std::vector<CosignedHead> heads;
    while (true) {
        auto row = rows->step();
        if (!row) return error(row.error());
        if (!*row) break;
        const auto size = static_cast<std::uint64_t>(rows->integer(0));
        // Rows of one head arrive next to each other thanks to the ordering, so a change of size
        // is enough to start a new head. If a head was skipped as damaged, its further rows come
        // through here again and are skipped the same way.
        if (heads.empty() || heads.back().signed_head.head.tree_size != size) {
            auto signed_head = signed_tree_head_from(size, rows->blob(1), static_cast<std::uint64_t>(rows->integer(2)),
                                                     rows->blob(3));
            if (!signed_head) continue;  // a damaged row: that head is not served
            heads.push_back({*signed_head, {}});
        }
        heads.back().cosignatures.push_back(rows->text(4));
    }
    return heads;
}

Result<void> SqliteDirectoryStore::record_cosignature(std::uint64_t tree_size, const std::string& witness,
                                                      const std::string& line) {
    // The key is size and witness together, so a newer line replaces that witness's earlier one
    // for this size and leaves other witnesses alone.
    auto record = db_->prepare("INSERT OR REPLACE INTO cosignatures (tree_size, witness, line) VALUES (?, ?, ?)");
    if (!record) return error(record.error());
    record->bind(1, static_cast<std::int64_t>(tree_size)).bind(2, witness).bind(3, line);
    return record->run();
}

// Signing the same size again replaces its timestamp and signature, while the row in tree_heads
// stays as it was. append calls this inside its own transaction, so it must not begin one here:
// SQLite does not allow a BEGIN within a transaction.
Result<void> SqliteDirectoryStore::record_signed_head(const SignedTreeHead& signed_head) {
    auto record = db_->prepare(
        "INSERT OR REPLACE INTO signed_tree_heads (tree_size, timestamp_ms, signature) VALUES (?, ?, ?)");
    if (!record) return error(record.error());
    record->bind(1, static_cast<std::int64_t>(signed_head.head.tree_size))
        .bind(2, static_cast<std::int64_t>(signed_head.timestamp_ms))
        .bind_blob(3, signature_bytes(signed_head));
    return record->run();
}

Result<void> SqliteDirectoryStore::append(std::uint64_t first_leaf, const std::vector<DirectoryLeaf>& batch,
                                          const std::vector<Admission>& admitted, const SignedTreeHead& signed_head) {
    // Without an admitted leaf the tree has not grown, and tree_heads takes each size only once.
    if (std::find(admitted.begin(), admitted.end(), Admission::admitted) == admitted.end()) return {};
    const TreeHead& head = signed_head.head;
    SqliteTransaction transaction(*db_);
    if (auto begun = transaction.begin(); !begun) return begun;
    // A plain INSERT, unlike the replacing ones above: an index or address that is already in the
    // log makes it fail, and append returns before the commit instead of overwriting a leaf.
    auto insert = db_->prepare(
        "INSERT INTO entries (leaf_index, address, signing_public_key, ratchet_public_key, ratchet_epoch, signature, "
        "day_keys) VALUES (?, ?, ?, ?, ?, ?, ?)");
    if (!insert) return error(insert.error());
    std::uint64_t leaf = first_leaf;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // admitted needs one decision per batch entry, in the same order. Refused entries use up
        // no index: with first_leaf 10 and the decisions admitted, taken, admitted, the first and
        // third entries become leaves 10 and 11.
        if (admitted[i] != Admission::admitted) continue;
        const DirectoryLeaf& entry = batch[i];
        insert->reset();
        insert->bind(1, static_cast<std::int64_t>(leaf++))
            .bind(2, entry.address)
            .bind(3, entry.signing_public_key)
            .bind(4, entry.ratchet_public_key)
            .bind(5, static_cast<std::int64_t>(entry.ratchet_epoch))
            .bind(6, entry.signature)
            .bind(7, std::int64_t{entry.day_keys ? 1 : 0});
        if (auto done = insert->run(); !done) return done;
    }
    auto record = db_->prepare("INSERT INTO tree_heads (tree_size, root_hash, sequenced_at) VALUES (?, ?, ?)");
    if (!record) return error(record.error());
    // sequenced_at is in whole seconds from this machine's clock, whereas the signed head carries
    // its own time in milliseconds.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // The root is bound as a blob of raw bytes, the form that load reads back and checks for its
    // length.
    record->bind(1, static_cast<std::int64_t>(head.tree_size))
        .bind_blob(2, as_view(head.root_hash))
        .bind(3, static_cast<std::int64_t>(now.count()));
    if (auto done = record->run(); !done) return done;
    // The signed head joins the same transaction, so a reader never finds new leaves without the
    // signature that covers them.
    if (auto done = record_signed_head(signed_head); !done) return done;
    return transaction.commit();
}

}  // namespace hushbox::services
