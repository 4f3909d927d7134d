/*
 * Keeps the witness's state per log in PostgreSQL, running each operation on a connection leased
 * from the pool. Reading a log's record also creates its row, and the updates need that row to
 * exist. An update names the state it expects in its WHERE clause, so a count of affected rows
 * other than one means the state has changed since it was read, which is reported as a result and
 * not as an error. New entries, the tree edge over them and an optional cosigned move share one
 * transaction. Stored bytes are checked for shape before they become a record.
 */
#include "services/witness/store/postgres/postgres_witness_store.hpp"

#include <algorithm>

#include "services/common/migrations.hpp"

namespace hushbox::services {
namespace {

// Each row adds four parameters to the one shared origin, so a full batch binds 4 * 1000 + 1 =
// 4001, well under PostgreSQL's limit of 65535 per statement. A new column in the insert raises
// that figure.
constexpr std::size_t kRowsPerInsert = 1000;

// The same tables as the SQLite store's (see there).
const MigrationSteps kSteps = {R"(
    CREATE TABLE logs (
        origin text PRIMARY KEY,
        cosigned_size bigint NOT NULL,
        cosigned_root bytea NOT NULL,
        audited_size bigint NOT NULL,
        audited_edge bytea NOT NULL);
    CREATE TABLE entries (
        origin text NOT NULL,
        leaf_index bigint NOT NULL,
        address text NOT NULL,
        ratchet_key bytea NOT NULL,
        leaf bytea NOT NULL,
        PRIMARY KEY (origin, leaf_index));
    CREATE UNIQUE INDEX entries_by_address ON entries (origin, address);
    CREATE UNIQUE INDEX entries_by_ratchet_key ON entries (origin, ratchet_key);
    CREATE TABLE evidence (
        origin text PRIMARY KEY,
        document text NOT NULL))"};

}  // namespace

// Migrates over a connection of its own before the store and its pool are built, so no store is
// handed out on tables that failed to migrate.
Result<std::unique_ptr<WitnessStore>> PostgresWitnessStore::open(const std::string& uri, std::size_t connections) {
    auto db = PostgresConnection::connect(uri, kWitnessSchema);
    if (!db) return error(db.error());
    if (auto schema = migrate(**db, kWitnessSchema, kSteps); !schema) return error(schema.error());
    return std::unique_ptr<WitnessStore>(new PostgresWitnessStore(uri, connections));
}

// An unknown origin is not an error: its row is inserted first with size 0, the root of an empty
// tree and an empty edge. For a known origin the insert does nothing, so existing state is never
// reset by a read.
Result<LogRecord> PostgresWitnessStore::log(std::string_view origin) {
    auto db = pool_.lease();
    if (!db) return error(db.error());
    const Digest empty_root = TreeEdge().root();
    auto made = (*db)->run(
        "INSERT INTO logs (origin, cosigned_size, cosigned_root, audited_size, audited_edge) "
        "VALUES ($1, 0, $2, 0, ''::bytea) ON CONFLICT (origin) DO NOTHING",
        {origin, PostgresBytes{as_view(empty_root)}});
    if (!made) return error(made.error());
    auto rows = (*db)->run(
        "SELECT cosigned_size, cosigned_root, audited_size, audited_edge, "
        "(SELECT document FROM evidence WHERE evidence.origin = logs.origin) FROM logs WHERE origin = $1",
        {origin});
    if (!rows) return error(rows.error());
    // Origin is the primary key and the insert has just run, so anything but one row means the row
    // vanished in between.
    if (rows->size() != 1) return error("database statement failed: log row missing");
    LogRecord record;
    const std::string root = rows->bytes(0, 1);
    auto edge_hashes = split_hashes(rows->bytes(0, 3));
    // Stays empty when the stored bytes do not split into whole hashes, and the check below then
    // refuses the row.
    std::optional<TreeEdge> edge;
    if (edge_hashes) edge = TreeEdge::from(static_cast<std::uint64_t>(rows->integer(0, 2)), std::move(*edge_hashes));
    // The root's length must be checked before the copy below, which writes as many bytes as were
    // stored into a fixed-size digest.
    if (root.size() != Digest{}.size() || !edge) return error("database holds a misshapen witness state");
    record.cosigned.size = static_cast<std::uint64_t>(rows->integer(0, 0));
    std::copy(root.begin(), root.end(), record.cosigned.root.begin());
    record.audited = std::move(*edge);
    // The subquery yields NULL when the log has no evidence row, and the record's evidence is then
    // left unset.
    if (!rows->is_null(0, 4)) {
        // With exceptions turned off, broken JSON gives a discarded value instead of a throw, so
        // corrupt text is reported through the Result like other failures.
        record.evidence = evidence_from_json(nlohmann::json::parse(rows->text(0, 4), nullptr, false));
        if (!record.evidence) return error("database holds misshapen evidence");
    }
    return record;
}

// Returns false, not an error, when the stored head is no longer the expected one.
Result<bool> PostgresWitnessStore::replace_cosigned(std::string_view origin, const LogHead& expected,
                                                    const LogHead& head) {
    auto db = pool_.lease();
    if (!db) return error(db.error());
    return move_cosigned(**db, origin, expected, head);
}

// Works on the caller's connection instead of leasing one, so that extend_audit can run it inside
// its open transaction. On a second connection the move would commit separately from the audit.
Result<bool> PostgresWitnessStore::move_cosigned(PostgresConnection& db, std::string_view origin,
                                                 const LogHead& expected, const LogHead& head) {
    // The condition is checked and the row changed in one statement under the row's lock.
    auto updated = db.run(
        "UPDATE logs SET cosigned_size = $1, cosigned_root = $2 "
        "WHERE origin = $3 AND cosigned_size = $4 AND cosigned_root = $5",
        {static_cast<std::int64_t>(head.size), PostgresBytes{as_view(head.root)}, origin,
         static_cast<std::int64_t>(expected.size), PostgresBytes{as_view(expected.root)}});
    if (!updated) return error(updated.error());
    // Size and root must both match. No affected row means that either differs or that the log has
    // no row yet.
    return updated->affected() == 1;
}

// The statement must select the four columns in the order read below and take the origin as $1 and
// the value as $2. The unique indexes on address and ratchet key allow one match per log at most,
// so only row 0 is read.
Result<std::optional<AuditedEntry>> PostgresWitnessStore::entry_where(std::string_view sql, std::string_view origin,
                                                                      PostgresParam value) {
    auto db = pool_.lease();
    if (!db) return error(db.error());
    auto rows = (*db)->run(sql, {origin, value});
    if (!rows) return error(rows.error());
    if (rows->size() == 0) return std::optional<AuditedEntry>();
    return std::optional(AuditedEntry{static_cast<std::uint64_t>(rows->integer(0, 0)), rows->text(0, 1),
                                      rows->bytes(0, 2), rows->bytes(0, 3)});
}

Result<std::optional<AuditedEntry>> PostgresWitnessStore::entry_with_address(std::string_view origin,
                                                                             std::string_view address) {
    return entry_where("SELECT leaf_index, address, ratchet_key, leaf FROM entries WHERE origin = $1 AND address = $2",
                       origin, address);
}

Result<std::optional<AuditedEntry>> PostgresWitnessStore::entry_with_ratchet_key(std::string_view origin,
                                                                                 std::string_view ratchet_key) {
    // The key is wrapped as bytes because its column is bytea, while the address above is passed
    // as plain text.
    return entry_where(
        "SELECT leaf_index, address, ratchet_key, leaf FROM entries WHERE origin = $1 AND ratchet_key = $2", origin,
        PostgresBytes{ratchet_key});
}

// Advances the audited tree from from_size to the given one and stores the entries that were
// added. The size check comes first: its update locks the log's row until the transaction ends, so
// two auditors starting from the same size cannot both add entries.
Result<AuditExtension> PostgresWitnessStore::extend_audit(std::string_view origin, std::uint64_t from_size,
                                                          const TreeEdge& tree, const std::vector<AuditedEntry>& entries,
                                                          const std::optional<CosignedMove>& cosign) {
    auto db = pool_.lease();
    if (!db) return error(db.error());
    PostgresTransaction transaction(**db);
    if (auto begun = transaction.begin(); !begun) return error(begun.error());
    const std::string edge = joined_hashes(tree.hashes());
    auto updated = (*db)->run(
        "UPDATE logs SET audited_size = $1, audited_edge = $2 WHERE origin = $3 AND audited_size = $4",
        {static_cast<std::int64_t>(tree.size()), PostgresBytes{edge}, origin, static_cast<std::int64_t>(from_size)});
    if (!updated) return error(updated.error());
    // The update matched no row, so nothing has been written when this returns without a commit.
    if (updated->affected() != 1) return AuditExtension::audit_moved;
    // A catch-up keeps a whole log's entries here: many rows a statement, not a round trip each.
    for (std::size_t first = 0; first < entries.size(); first += kRowsPerInsert) {
        // The last batch takes what is left: 2500 entries go in as 1000, 1000 and 500.
        const std::size_t count = std::min(kRowsPerInsert, entries.size() - first);
        std::string sql = "INSERT INTO entries (origin, leaf_index, address, ratchet_key, leaf) VALUES ";
        // Origin is bound once as $1 and reused by each row of the batch.
        std::vector<PostgresParam> params = {origin};
        for (std::size_t i = 0; i < count; ++i) {
            const AuditedEntry& entry = entries[first + i];
            // Parameters count from 1, so the next free number is one past those already bound:
            // the first row uses $2 to $5, the second $6 to $9. It must be read before the row's
            // values are appended.
            const std::size_t at = params.size() + 1;
            sql += (i == 0 ? "($1, $" : ", ($1, $") + std::to_string(at) + ", $" + std::to_string(at + 1) + ", $" +
                   std::to_string(at + 2) + ", $" + std::to_string(at + 3) + ")";
            params.insert(params.end(), {static_cast<std::int64_t>(entry.index), std::string_view(entry.address),
                                         PostgresBytes{entry.ratchet_key}, PostgresBytes{entry.leaf}});
        }
        auto inserted = (*db)->run(sql, params);
        if (!inserted) return error(inserted.error());
    }
    // Stays true when no cosigned move was asked for, so a plain audit reports extended.
    bool moved = true;
    if (cosign) {
        auto replaced = move_cosigned(**db, origin, cosign->expected, cosign->head);
        if (!replaced) return error(replaced.error());
        // A refused move does not undo the audit: the commit below still keeps the edge and
        // entries, and the caller learns of it from cosigned_moved.
        moved = *replaced;
    }
    if (auto committed = transaction.commit(); !committed) return error(committed.error());
    return moved ? AuditExtension::extended : AuditExtension::cosigned_moved;
}

// The first evidence for a log stays. Later calls for the same origin succeed without changing it.
Result<void> PostgresWitnessStore::keep_evidence(std::string_view origin, const Evidence& evidence) {
    auto db = pool_.lease();
    if (!db) return error(db.error());
    // Held in a named string because the parameter is only a view of it.
    const std::string document = evidence_json(origin, evidence).dump();
    auto inserted = (*db)->run(
        "INSERT INTO evidence (origin, document) VALUES ($1, $2) ON CONFLICT (origin) DO NOTHING",
        {origin, std::string_view(document)});
    if (!inserted) return error(inserted.error());
    return {};
}

// One document that cannot be read fails the whole call, so no partial list is returned.
Result<std::vector<std::pair<std::string, Evidence>>> PostgresWitnessStore::all_evidence() {
    auto db = pool_.lease();
    if (!db) return error(db.error());
    auto rows = (*db)->run("SELECT origin, document FROM evidence ORDER BY origin");
    if (!rows) return error(rows.error());
    std::vector<std::pair<std::string, Evidence>> all;
    for (int row = 0; row < rows->size(); ++row) {
        auto evidence = evidence_from_json(nlohmann::json::parse(rows->text(row, 1), nullptr, false));
        if (!evidence) return error("database holds misshapen evidence");
        all.emplace_back(rows->text(row, 0), std::move(*evidence));
    }
    return all;
}

}  // namespace hushbox::services
