/*
 * Keeps the witness's state per log in one SQLite file, over a single connection that a mutex
 * guards for the whole of each operation. Reading a log's record also creates its row, and later
 * updates name the state they expect in their WHERE clause. Whether such an update took hold is
 * read from the connection's change count, which is reliable because no other statement can run in
 * between. An audit extension writes the edge, the entries and an optional cosigned move in one
 * transaction. Stored bytes are checked for shape before they become a record.
 */
#include "services/witness/store/sqlite/sqlite_witness_store.hpp"

#include "services/common/migrations.hpp"

namespace hushbox::services {
namespace {

// One row per log: the newest cosigned checkpoint and the audited tree's right edge. Every
// audited leaf with the address and ratchet key it holds, each unique in its log. The first
// evidence of a broken rule, as the JSON it is served in.
const MigrationSteps kSteps = {R"(
    CREATE TABLE logs (
        origin TEXT PRIMARY KEY,
        cosigned_size INTEGER NOT NULL,
        cosigned_root BLOB NOT NULL,
        audited_size INTEGER NOT NULL,
        audited_edge BLOB NOT NULL);
    CREATE TABLE entries (
        origin TEXT NOT NULL,
        leaf_index INTEGER NOT NULL,
        address TEXT NOT NULL,
        ratchet_key BLOB NOT NULL,
        leaf BLOB NOT NULL,
        PRIMARY KEY (origin, leaf_index));
    CREATE UNIQUE INDEX entries_by_address ON entries (origin, address);
    CREATE UNIQUE INDEX entries_by_ratchet_key ON entries (origin, ratchet_key);
    CREATE TABLE evidence (
        origin TEXT PRIMARY KEY,
        document TEXT NOT NULL);)"};

// Gives an unknown log a row with size 0, the root of an empty tree and an empty edge. A known
// log's row is left as it is, so this can run before each read.
Result<void> ensure_log(SqliteDatabase& db, std::string_view origin) {
    auto insert = db.prepare(
        "INSERT OR IGNORE INTO logs (origin, cosigned_size, cosigned_root, audited_size, audited_edge) "
        "VALUES (?, 0, ?, 0, x'')");
    if (!insert) return error(insert.error());
    const Digest empty_root = TreeEdge().root();
    return insert->bind(1, origin).bind_blob(2, as_view(empty_root)).run();
}

}  // namespace

Result<std::unique_ptr<WitnessStore>> SqliteWitnessStore::open(const std::filesystem::path& file) {
    // A bare file name such as witness.db has no parent path, so there is no folder to prepare and
    // the file lands in the working directory.
    if (file.has_parent_path()) {
        if (auto folder = prepare_data_folder(file.parent_path()); !folder) return error(folder.error());
    }
    auto db = SqliteDatabase::open(file.string());
    if (!db) return error(db.error());
    // Runs before the store exists, so every method can rely on the tables being there.
    if (auto schema = migrate(**db, kSteps); !schema) return error(schema.error());
    return std::unique_ptr<WitnessStore>(new SqliteWitnessStore(std::move(*db)));
}

// The lock covers both the insert and the read, so the row made here is the one read back.
Result<LogRecord> SqliteWitnessStore::log(std::string_view origin) {
    std::lock_guard guard(mutex_);
    if (auto made = ensure_log(*db_, origin); !made) return error(made.error());
    auto query = db_->prepare(
        "SELECT cosigned_size, cosigned_root, audited_size, audited_edge, "
        "(SELECT document FROM evidence WHERE evidence.origin = logs.origin) FROM logs WHERE origin = ?");
    if (!query) return error(query.error());
    query->bind(1, origin);
    auto row = query->step();
    if (!row) return error(row.error());
    // A step that yields no row means the log is absent even though it was just ensured.
    if (!*row) return error("database statement failed: log row missing");
    LogRecord record;
    const std::string root = query->blob(1);
    auto edge_hashes = split_hashes(query->blob(3));
    // Stays empty when the stored bytes do not split into whole hashes, and the check below then
    // refuses the row.
    std::optional<TreeEdge> edge;
    if (edge_hashes) edge = TreeEdge::from(static_cast<std::uint64_t>(query->integer(2)), std::move(*edge_hashes));
    // The root's length must be known to fit before the copy below, which writes as many bytes as
    // were stored into a fixed-size digest.
    if (root.size() != Digest{}.size() || !edge) return error("database holds a misshapen witness state");
    record.cosigned.size = static_cast<std::uint64_t>(query->integer(0));
    std::copy(root.begin(), root.end(), record.cosigned.root.begin());
    record.audited = std::move(*edge);
    // An empty document counts as no evidence, so the record's evidence is left unset.
    if (const std::string document = query->text(4); !document.empty()) {
        // Parsing with exceptions turned off gives a discarded value for broken JSON, so corrupt
        // text comes back as an error and not as a throw.
        record.evidence = evidence_from_json(nlohmann::json::parse(document, nullptr, false));
        if (!record.evidence) return error("database holds misshapen evidence");
    }
    return record;
}

// Takes the lock and leaves the work to move_cosigned, which extend_audit calls with the lock
// already held.
Result<bool> SqliteWitnessStore::replace_cosigned(std::string_view origin, const LogHead& expected,
                                                  const LogHead& head) {
    std::lock_guard guard(mutex_);
    return move_cosigned(origin, expected, head);
}

Result<bool> SqliteWitnessStore::move_cosigned(std::string_view origin, const LogHead& expected, const LogHead& head) {
    auto update = db_->prepare(
        "UPDATE logs SET cosigned_size = ?, cosigned_root = ? "
        "WHERE origin = ? AND cosigned_size = ? AND cosigned_root = ?");
    if (!update) return error(update.error());
    update->bind(1, static_cast<std::int64_t>(head.size))
        .bind_blob(2, as_view(head.root))
        .bind(3, origin)
        .bind(4, static_cast<std::int64_t>(expected.size))
        .bind_blob(5, as_view(expected.root));
    if (auto ran = update->run(); !ran) return error(ran.error());
    // The count belongs to the connection's latest completed write, so it must be read before
    // another statement runs. Zero means that the size or root differed, or that the log has no
    // row.
    return sqlite3_changes(db_->handle()) == 1;
}

// Finds at most one entry, since address and ratchet key are each unique within a log. No match
// gives an empty optional, not an error.
Result<std::optional<AuditedEntry>> SqliteWitnessStore::entry_where(const std::string& column, std::string_view origin,
                                                                    std::string_view value) {
    std::lock_guard guard(mutex_);
    // A column name cannot be bound as a parameter, so it is joined into the SQL. Both callers
    // pass a fixed literal; a value from outside must not reach this argument.
    auto query = db_->prepare("SELECT leaf_index, address, ratchet_key, leaf FROM entries WHERE origin = ? AND " +
                              column + " = ?");
    if (!query) return error(query.error());
    query->bind(1, origin);
    // The binding must follow the column's type: SQLite never treats a text value as equal to a
    // blob, so a ratchet key bound as text would match nothing.
    if (column == "address") {
        query->bind(2, value);
    } else {
        query->bind_blob(2, value);
    }
    auto row = query->step();
    if (!row) return error(row.error());
    if (!*row) return std::optional<AuditedEntry>();
    return std::optional(AuditedEntry{static_cast<std::uint64_t>(query->integer(0)), query->text(1), query->blob(2),
                                      query->blob(3)});
}

Result<std::optional<AuditedEntry>> SqliteWitnessStore::entry_with_address(std::string_view origin,
                                                                           std::string_view address) {
    return entry_where("address", origin, address);
}

Result<std::optional<AuditedEntry>> SqliteWitnessStore::entry_with_ratchet_key(std::string_view origin,
                                                                               std::string_view ratchet_key) {
    return entry_where("ratchet_key", origin, ratchet_key);
}

// Succeeds only if the audited size is still from_size. The three outcomes are an unchanged store
// (audit_moved), everything stored (extended), and the audit stored without the cosigned move
// (cosigned_moved).
Result<AuditExtension> SqliteWitnessStore::extend_audit(std::string_view origin, std::uint64_t from_size,
                                                        const TreeEdge& tree, const std::vector<AuditedEntry>& entries,
                                                        const std::optional<CosignedMove>& cosign) {
    std::lock_guard guard(mutex_);
    // Declared after the guard and so destroyed before it: the transaction is over by the time
    // another thread can use the connection.
    SqliteTransaction transaction(*db_);
    if (auto begun = transaction.begin(); !begun) return error(begun.error());
    auto update =
        db_->prepare("UPDATE logs SET audited_size = ?, audited_edge = ? WHERE origin = ? AND audited_size = ?");
    if (!update) return error(update.error());
    const std::string edge = joined_hashes(tree.hashes());
    update->bind(1, static_cast<std::int64_t>(tree.size()))
        .bind_blob(2, edge)
        .bind(3, origin)
        .bind(4, static_cast<std::int64_t>(from_size));
    if (auto ran = update->run(); !ran) return error(ran.error());
    // No row matched, so nothing has been written when this returns without a commit.
    if (sqlite3_changes(db_->handle()) != 1) return AuditExtension::audit_moved;
    // Prepared once and reused for each entry, which spares parsing the SQL again.
    auto insert =
        db_->prepare("INSERT INTO entries (origin, leaf_index, address, ratchet_key, leaf) VALUES (?, ?, ?, ?, ?)");
    if (!insert) return error(insert.error());
    for (const AuditedEntry& entry : entries) {
        // A statement that has run must be reset before SQLite accepts new bindings.
        insert->reset();
        insert->bind(1, origin)
            .bind(2, static_cast<std::int64_t>(entry.index))
            .bind(3, entry.address)
            .bind_blob(4, entry.ratchet_key)
            .bind_blob(5, entry.leaf);
        // A repeated index, address or ratchet key breaks a unique constraint and ends the call
        // before the commit.
        if (auto ran = insert->run(); !ran) return error(ran.error());
    }
    bool moved = true;
    if (cosign) {
        // Calls the helper and not replace_cosigned, which would lock the mutex a second time and
        // deadlock.
        auto replaced = move_cosigned(origin, cosign->expected, cosign->head);
        if (!replaced) return error(replaced.error());
        // False does not stop the commit: the audit stands on its own and only the result tells
        // the caller that the head was not replaced.
        moved = *replaced;
    }
    if (auto committed = transaction.commit(); !committed) return error(committed.error());
    return moved ? AuditExtension::extended : AuditExtension::cosigned_moved;
}

// The first evidence for a log stays, and later calls for the same origin succeed without changing
// it.
Result<void> SqliteWitnessStore::keep_evidence(std::string_view origin, const Evidence& evidence) {
    std::lock_guard guard(mutex_);
    auto insert = db_->prepare("INSERT OR IGNORE INTO evidence (origin, document) VALUES (?, ?)");
    if (!insert) return error(insert.error());
    const std::string document = evidence_json(origin, evidence).dump();
    return insert->bind(1, origin).bind(2, document).run();
}

// Rows come in origin order. One unreadable document fails the whole call, so no partial list is
// returned.
Result<std::vector<std::pair<std::string, Evidence>>> SqliteWitnessStore::all_evidence() {
    std::lock_guard guard(mutex_);
    auto query = db_->prepare("SELECT origin, document FROM evidence ORDER BY origin");
    if (!query) return error(query.error());
    std::vector<std::pair<std::string, Evidence>> all;
    for (;;) {
        auto row = query->step();
        if (!row) return error(row.error());
        // A step without a row marks the end, and is the loop's only successful way out.
        if (!*row) return all;
        auto evidence = evidence_from_json(nlohmann::json::parse(query->text(1), nullptr, false));
        if (!evidence) return error("database holds misshapen evidence");
        all.emplace_back(query->text(0), std::move(*evidence));
    }
}

}  // namespace hushbox::services
