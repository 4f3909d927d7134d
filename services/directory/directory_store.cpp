/*
 * Keeps the directory's log in one SQLite file: entries by leaf index, heads by tree size, and the
 * signatures of heads in a table of their own so that one can be replaced without touching its
 * head. The load methods read this back and check its shape, not whether the hashes agree with the
 * entries. append adds a batch, its head and the signature in one transaction, while
 * record_signed_head replaces a signature alone. Failures come back as Result errors.
 */
#include "services/directory/directory_store.hpp"

#include <chrono>

#include "services/common/private_files.hpp"

namespace hushbox::services {

Result<std::unique_ptr<DirectoryStore>> DirectoryStore::open(const std::filesystem::path& data_dir) {
    // Comes first because SQLite creates the database file inside this folder but does not create
    // the folder.
    if (auto folder = prepare_private_folder(data_dir); !folder) return error(folder.error());
    auto db = Database::open((data_dir / "directory.sqlite3").string());
    if (!db) return error(db.error());
    // Runs at each open and leaves existing tables as they are, so a column changed here does not
    // reach a file that already has the table. UNIQUE on the address makes a second entry for it
    // fail in the database itself.
    auto schema = (*db)->execute(R"(
        CREATE TABLE IF NOT EXISTS entries (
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
            signature BLOB NOT NULL);)");
    if (!schema) return error(schema.error());
    return std::unique_ptr<DirectoryStore>(new DirectoryStore(std::move(*db)));
}

Result<std::vector<Registration>> DirectoryStore::load_entries() {
    auto query = db_->prepare(
        "SELECT leaf_index, address, signing_public_key, ratchet_public_key, ratchet_epoch FROM entries "
        "ORDER BY leaf_index");
    if (!query) return error(query.error());
    std::vector<Registration> entries;
    while (true) {
        auto row = query->step();
        if (!row) return error(row.error());
        if (!*row) break;
        // Rows arrive in leaf order and leaves count from 0, so each index must equal the number
        // of entries read so far. With leaves 0, 1 and 3 the third row has index 3 while two
        // entries are held, and leaf 2 is reported missing. Callers can therefore use a position
        // in the vector as the leaf index.
        if (query->integer(0) != static_cast<std::int64_t>(entries.size())) {
            return error("directory log damaged: leaf " + std::to_string(entries.size()) + " is missing");
        }
        entries.push_back({query->text(1), query->text(2), query->text(3),
                           static_cast<std::uint64_t>(query->integer(4))});
    }
    return entries;
}

Result<std::vector<TreeHead>> DirectoryStore::load_tree_heads() {
    auto query = db_->prepare("SELECT tree_size, root_hash FROM tree_heads ORDER BY tree_size");
    if (!query) return error(query.error());
    std::vector<TreeHead> heads;
    while (true) {
        auto row = query->step();
        if (!row) return error(row.error());
        if (!*row) break;
        std::string root = query->blob(1);
        // A root of the wrong size ends the whole load, since a published root cannot be made anew
        // the way a signature can. It also keeps the copy below within the 32-byte array.
        if (root.size() != 32) return error("directory log damaged: a tree head has no 32-byte root");
        TreeHead head{static_cast<std::uint64_t>(query->integer(0)), {}};
        std::copy(root.begin(), root.end(), head.root_hash.begin());
        heads.push_back(head);
    }
    return heads;
}

// The signature table holds no root, so the join fetches it, and a signature without a recorded
// head is passed over. The result is the largest signed size, not necessarily the largest size:
// with heads 4 and 9 and a signature for 4 alone, it is the head of size 4. A caller must compare
// it with the newest head.
Result<std::optional<SignedTreeHead>> DirectoryStore::load_signed_head() {
    auto query = db_->prepare(
        "SELECT s.tree_size, h.root_hash, s.timestamp_ms, s.signature FROM signed_tree_heads s "
        "JOIN tree_heads h ON h.tree_size = s.tree_size ORDER BY s.tree_size DESC LIMIT 1");
    if (!query) return error(query.error());
    auto row = query->step();
    if (!row) return error(row.error());
    // A log without a signed head is a normal state, reported as success with an empty value and
    // not as an error.
    if (!*row) return std::optional<SignedTreeHead>();
    const std::string root = query->blob(1);
    const std::string signature = query->blob(3);
    SignedTreeHead signed_head;
    signed_head.head.tree_size = static_cast<std::uint64_t>(query->integer(0));
    signed_head.timestamp_ms = static_cast<std::uint64_t>(query->integer(2));
    // A malformed row counts as no signature at all: the head is signed anew.
    if (root.size() != signed_head.head.root_hash.size() || signature.size() != signed_head.signature.size()) {
        return std::optional<SignedTreeHead>();
    }
    std::copy(root.begin(), root.end(), signed_head.head.root_hash.begin());
    std::copy(signature.begin(), signature.end(), signed_head.signature.begin());
    return std::optional<SignedTreeHead>(signed_head);
}

// tree_size is the primary key, so signing the same size again replaces the earlier row and each
// size keeps at most one signature.
Result<void> DirectoryStore::record_signed_head(const SignedTreeHead& signed_head) {
    auto record = db_->prepare(
        "INSERT OR REPLACE INTO signed_tree_heads (tree_size, timestamp_ms, signature) VALUES (?, ?, ?)");
    if (!record) return error(record.error());
    record->bind(1, static_cast<std::int64_t>(signed_head.head.tree_size))
        .bind(2, static_cast<std::int64_t>(signed_head.timestamp_ms))
        .bind_blob(3, std::string_view(reinterpret_cast<const char*>(signed_head.signature.data()),
                                       signed_head.signature.size()));
    return record->run();
}

// The caller must pass the head of the tree as it stands after this batch, because the sizes are
// not compared here. With first_leaf 5 and three entries the leaves are 5, 6 and 7 and the head's
// size is 8. Every failure returns before the commit at the end.
Result<void> DirectoryStore::append(std::uint64_t first_leaf, const std::vector<Registration>& entries,
                                    const SignedTreeHead& signed_head) {
    const TreeHead& head = signed_head.head;
    Transaction transaction(*db_);
    if (auto begun = transaction.begin(); !begun) return begun;
    auto insert = db_->prepare(
        "INSERT INTO entries (leaf_index, address, signing_public_key, ratchet_public_key, ratchet_epoch) "
        "VALUES (?, ?, ?, ?, ?)");
    if (!insert) return error(insert.error());
    std::uint64_t leaf = first_leaf;
    for (const Registration& entry : entries) {
        // One prepared statement serves all rows, and SQLite refuses new bindings on a statement
        // that has been stepped until it is reset.
        insert->reset();
        insert->bind(1, static_cast<std::int64_t>(leaf++))
            .bind(2, entry.address)
            .bind(3, entry.signing_public_key)
            .bind(4, entry.ratchet_public_key)
            .bind(5, static_cast<std::int64_t>(entry.ratchet_epoch));
        if (auto done = insert->run(); !done) return done;
    }
    // A plain INSERT, unlike the one for signatures: a second head for a recorded size breaks the
    // primary key and fails the batch. An empty batch that repeats the current head would fail
    // here too.
    auto record = db_->prepare("INSERT INTO tree_heads (tree_size, root_hash, sequenced_at) VALUES (?, ?, ?)");
    if (!record) return error(record.error());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    record->bind(1, static_cast<std::int64_t>(head.tree_size))
        .bind_blob(2, as_view(head.root_hash))
        .bind(3, static_cast<std::int64_t>(now.count()));
    if (auto done = record->run(); !done) return done;
    // Uses the same database connection, so this write belongs to the transaction begun above.
    if (auto done = record_signed_head(signed_head); !done) return done;
    return transaction.commit();
}

}  // namespace hushbox::services
