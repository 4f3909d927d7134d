/*
 * Copies a whole log from SQLite to an empty PostgreSQL database and proves the result.
 * Directory::open first checks the source through KeptReader, which retains the snapshot it read,
 * while HeadOnlyWriter stands in for the writer. write_log then stores that snapshot and its
 * signed head in one transaction. Finally the copy is opened through the ordinary PostgreSQL
 * store, and its head must match the source's.
 */
#include "services/directory/store/log_copy.hpp"

#include <algorithm>

#include "services/directory/core/directory.hpp"
#include "services/directory/store/postgres/postgres_directory_store.hpp"
#include "services/directory/store/sqlite/sqlite_directory_store.hpp"

namespace hushbox::services {
namespace {

// Several rows per INSERT, so a long log takes few round trips (PostgreSQL takes up to 65535
// parameters in one statement).
constexpr std::size_t kRowsPerStatement = 1000;

// Keeps what the start-up check read, so exactly the checked log is copied.
class KeptReader final : public LogReader {
public:
    explicit KeptReader(LogReader& source) : source_(source) {}
    Result<LogSnapshot> load(std::uint64_t first_leaf, std::uint64_t above_size) override {
        auto loaded = source_.load(first_leaf, above_size);
        // Copied before the snapshot is passed on. A further successful load would replace it; a
        // failed one leaves it as it was.
        if (loaded) kept = *loaded;
        return loaded;
    }
    LogSnapshot kept;

private:
    LogReader& source_;
};

// A head the check signs anew (a log from before signatures, or another key) is carried to
// PostgreSQL as the current signed head; the SQLite file is never written.
class HeadOnlyWriter final : public LogWriter {
public:
    Result<void> append(std::uint64_t, const std::vector<DirectoryLeaf>&, const std::vector<Admission>&,
                        const SignedTreeHead&) override {
        return error("the SQLite log is only read");
    }
    // Reports success without storing anything, so the check can go on; copy_log picks the head up
    // from the opened directory instead.
    Result<void> record_signed_head(const SignedTreeHead&) override { return {}; }
};

// `columns` parameters per row, all rows in `values`.
Result<void> insert_rows(PostgresConnection& connection, const std::string& insert, std::size_t columns,
                         const std::vector<PostgresParam>& values) {
    const std::size_t rows = values.size() / columns;
    // 2500 rows go out as statements of 1000, 1000 and 500. With no rows the loop does not run and
    // the result is success.
    for (std::size_t first = 0; first < rows; first += kRowsPerStatement) {
        const std::size_t count = std::min(kRowsPerStatement, rows - first);
        std::string sql = insert + " VALUES ";
        for (std::size_t row = 0; row < count; ++row) {
            sql += row == 0 ? "(" : ", (";
            for (std::size_t column = 0; column < columns; ++column) {
                if (column > 0) sql += ", ";
                // Placeholders count from $1 within each statement. With 7 columns, the second row
                // starts at 1 * 7 + 0 + 1 = $8, and 1000 rows use 7000 parameters.
                sql += "$" + std::to_string(row * columns + column + 1);
            }
            sql += ")";
        }
        const auto begin = values.begin() + static_cast<std::ptrdiff_t>(first * columns);
        const std::vector<PostgresParam> chunk(begin, begin + static_cast<std::ptrdiff_t>(count * columns));
        if (auto done = connection.run(sql, chunk); !done) return error(done.error());
    }
    return {};
}

Result<void> write_log(PostgresConnection& connection, const LogSnapshot& log, const SignedTreeHead& signed_head) {
    // Everything up to the commit belongs to one transaction, so other sessions see either no
    // copied rows or the complete log.
    PostgresTransaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return begun;
    // No sequencer can append between the check and the copy.
    if (auto locked = connection.run("LOCK TABLE entries, tree_heads, signed_tree_heads IN EXCLUSIVE MODE"); !locked) {
        return error(locked.error());
    }
    auto found = connection.run(
        "SELECT EXISTS (SELECT 1 FROM entries) OR EXISTS (SELECT 1 FROM tree_heads) "
        "OR EXISTS (SELECT 1 FROM signed_tree_heads)");
    if (!found) return error(found.error());
    if (found->flag(0, 0)) return error("the PostgreSQL log is not empty");

    std::vector<PostgresParam> entries;
    for (std::size_t leaf = 0; leaf < log.entries.size(); ++leaf) {
        const DirectoryLeaf& entry = log.entries[leaf];
        // The position in the snapshot becomes the leaf index, so the snapshot must start at leaf
        // 0 and be in log order. The values follow the column list of the INSERT below, seven to a
        // row.
        entries.insert(entries.end(), {static_cast<std::int64_t>(leaf), std::string_view(entry.address),
                                       std::string_view(entry.signing_public_key),
                                       std::string_view(entry.ratchet_public_key),
                                       static_cast<std::int64_t>(entry.ratchet_epoch),
                                       std::string_view(entry.signature), std::int64_t{entry.day_keys ? 1 : 0}});
    }
    if (auto done = insert_rows(connection,
                                "INSERT INTO entries (leaf_index, address, signing_public_key, ratchet_public_key, "
                                "ratchet_epoch, signature, day_keys)",
                                7, entries);
        !done) {
        return done;
    }
    std::vector<PostgresParam> heads;
    for (std::size_t i = 0; i < log.heads.size(); ++i) {
        // sequenced_at is parallel to heads: index i in both describes the same batch.
        heads.insert(heads.end(), {static_cast<std::int64_t>(log.heads[i].tree_size),
                                   PostgresBytes{as_view(log.heads[i].root_hash)}, log.sequenced_at[i]});
    }
    if (auto done = insert_rows(connection, "INSERT INTO tree_heads (tree_size, root_hash, sequenced_at)", 3, heads);
        !done) {
        return done;
    }
    // An empty log gets no signed head row, which fits the comparison at the end of copy_log.
    if (!log.entries.empty()) {
        auto recorded = connection.run(
            "INSERT INTO signed_tree_heads (tree_size, timestamp_ms, signature) VALUES ($1, $2, $3)",
            {static_cast<std::int64_t>(signed_head.head.tree_size), static_cast<std::int64_t>(signed_head.timestamp_ms),
             PostgresBytes{signature_bytes(signed_head)}});
        if (!recorded) return error(recorded.error());
    }
    // Instances already waiting on this (empty) log take the copy in.
    if (auto notified = connection.run("SELECT pg_notify($1, '')", {std::string_view(kLogChannel)}); !notified) {
        return error(notified.error());
    }
    return transaction.commit();
}

}  // namespace

Result<LogCopied> copy_log(const std::filesystem::path& sqlite_file, const std::string& postgres_uri,
                           const Ed25519SigningKey& key) {
    auto sqlite = SqliteDirectoryStore::open_read_only(sqlite_file);
    if (!sqlite) return error("the SQLite log: " + sqlite.error());
    KeptReader reader(**sqlite);
    HeadOnlyWriter head_only;
    // The source is checked before a connection to PostgreSQL is made, so a log that fails here
    // leaves the target untouched.
    auto checked = Directory::open(reader, head_only, key);
    if (!checked) return error("the SQLite log: " + checked.error());
    const SignedTreeHead signed_head = (*checked)->head();

    auto connection = PostgresConnection::connect(postgres_uri, kDirectorySchema);
    if (!connection) return error(connection.error());
    if (auto migrated = migrate_directory_schema(**connection); !migrated) return error(migrated.error());
    // Writes reader.kept, filled by the open above, instead of reading the file a second time.
    if (auto written = write_log(**connection, reader.kept, signed_head); !written) return error(written.error());

    // Reads the rows back through the store used for serving, so the check covers what was written
    // and not just what was sent.
    PostgresDirectoryStore store(**connection);
    auto reopened = Directory::open(store, store, key);
    if (!reopened) return error("the copied PostgreSQL log: " + reopened.error());
    const SignedTreeHead published = (*reopened)->head();
    // The empty tree has no recorded signature; its head is signed anew at every start.
    const bool same_signature = published.head.tree_size == 0 || published.signature == signed_head.signature;
    // Size and root hash show that the entries are the same; the signature shows that the carried
    // head was taken up, not replaced by a new one. The copy is already committed here, so a
    // mismatch is reported but not rolled back.
    if (published.head.tree_size != signed_head.head.tree_size || published.head.root_hash != signed_head.head.root_hash ||
        !same_signature) {
        return error("the copied PostgreSQL log does not publish the signed head of the SQLite log");
    }
    return LogCopied{reader.kept.entries.size(), reader.kept.heads.size()};
}

}  // namespace hushbox::services
