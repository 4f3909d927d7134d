// A log written before leaves carried their owner's signature cannot be carried on (its leaf
// hashes cover no signature): the directory leaves it behind, starts a new log and says so once.
#include <gtest/gtest.h>

#include "services/common/bytes.hpp"
#include "services/common/migrations.hpp"
#include "services/common/postgres.hpp"
#include "services/common/sqlite.hpp"
#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/postgres_database.hpp"

namespace hushbox::test {
namespace {

// Must match the directory's message to the letter, line end included, because count_of looks for
// this exact text in its error output.
const std::string kNewLogLine = "directory: the log held entries of an older form; starting a new log\n";
const std::string kOldAddress = "alice@" + kMailDomain;

// The schema as the directory wrote it before leaves were signed, one step per version it had.
const services::MigrationSteps kOlderSqliteSteps = {
    R"(CREATE TABLE entries (leaf_index INTEGER PRIMARY KEY, address TEXT NOT NULL UNIQUE,
           signing_public_key TEXT NOT NULL, ratchet_public_key TEXT NOT NULL, ratchet_epoch INTEGER NOT NULL);
       CREATE TABLE tree_heads (tree_size INTEGER PRIMARY KEY, root_hash BLOB NOT NULL, sequenced_at INTEGER NOT NULL);
       CREATE TABLE signed_tree_heads (tree_size INTEGER PRIMARY KEY, timestamp_ms INTEGER NOT NULL,
           signature BLOB NOT NULL);)",
};
// Three steps: the last two literals have no comma between them and join into one statement.
// Splitting them would add a step, and the database would then claim a version that this older
// schema never had.
const services::MigrationSteps kOlderPostgresSteps = {
    R"(CREATE TABLE entries (leaf_index bigint PRIMARY KEY, address text NOT NULL UNIQUE,
           signing_public_key text NOT NULL, ratchet_public_key text NOT NULL, ratchet_epoch bigint NOT NULL);
       CREATE TABLE tree_heads (tree_size bigint PRIMARY KEY, root_hash bytea NOT NULL, sequenced_at bigint NOT NULL);
       CREATE TABLE signed_tree_heads (tree_size bigint PRIMARY KEY REFERENCES tree_heads,
           timestamp_ms bigint NOT NULL, signature bytea NOT NULL);
       CREATE TABLE registration_queue (id bigserial PRIMARY KEY, address text NOT NULL,
           signing_public_key text NOT NULL, ratchet_public_key text NOT NULL, ratchet_epoch bigint NOT NULL,
           outcome text CHECK (outcome IN ('sequenced', 'taken')), leaf_index bigint);
       CREATE INDEX registration_queue_waiting ON registration_queue (id) WHERE outcome IS NULL;)",
    "ALTER TABLE registration_queue ADD COLUMN decided_at bigint",
    "ALTER TABLE registration_queue DROP CONSTRAINT registration_queue_outcome_check, "
    "ADD CONSTRAINT registration_queue_outcome_check CHECK (outcome IN ('sequenced', 'taken', 'ratchet key taken'))",
};

// One leaf of the older form and the head of its tree of one, as that directory logged them.
struct OlderLeaf {
    std::string address = kOldAddress;
    // The same seed is used when the address is registered again in the test, so the new log gets
    // the same address with the same keys and still has to accept it.
    ClientKeys keys = client_keys("alice");
    // The bare leaf without a signature after it; the current form, signed_leaf_bytes, is built
    // from such bytes and the owner's signature.
    std::string bytes() const { return leaf_bytes(address, keys.signing_public_hex, keys.ratchet_public_hex, 0); }
    // A tree of one leaf has that leaf's hash as its root: SHA-256 over a zero byte and the leaf,
    // the prefix that keeps leaves apart from inner nodes. The string copies the digest, since a
    // view of the temporary would dangle after the return.
    std::string root() const { return std::string(services::as_view(services::sha256_prefixed(0x00, bytes()))); }
};

void write_older_sqlite_log(const std::filesystem::path& file) {
    // SQLite creates a missing database file but not the folders above it, and the directory has
    // not run yet to make them.
    std::filesystem::create_directories(file.parent_path());
    auto db = services::SqliteDatabase::open(file.string());
    ASSERT_TRUE(db) << db.error();
    // The older steps go through the services' own migration code, so the directory later finds a
    // database to be upgraded, not tables of unknown origin.
    ASSERT_TRUE(services::migrate(**db, kOlderSqliteSteps));
    const OlderLeaf leaf;
    auto entry = (*db)->prepare("INSERT INTO entries VALUES (0, ?, ?, ?, 0)");
    ASSERT_TRUE(entry);
    // SQLite counts parameters from 1. The leaf index and the last column are fixed at 0 in the
    // statement, so this is the first and only leaf, matching the tree size of 1 written below.
    entry->bind(1, leaf.address).bind(2, leaf.keys.signing_public_hex).bind(3, leaf.keys.ratchet_public_hex);
    ASSERT_TRUE(entry->run());
    auto head = (*db)->prepare("INSERT INTO tree_heads VALUES (1, ?, 1)");
    ASSERT_TRUE(head);
    // Bound as a blob because the root is raw bytes, which may contain zeros and need not be valid
    // text.
    head->bind_blob(1, leaf.root());
    ASSERT_TRUE(head->run());
    auto signed_head = (*db)->prepare("INSERT INTO signed_tree_heads VALUES (1, 1000, ?)");
    ASSERT_TRUE(signed_head);
    signed_head->bind_blob(1, std::string(64, '\x01'));
    ASSERT_TRUE(signed_head->run());
}

void write_older_postgres_log(const std::string& uri) {
    auto connection = services::PostgresConnection::connect(uri, "hushbox_directory");
    ASSERT_TRUE(connection) << connection.error();
    // Writes the log that write_older_sqlite_log writes, with the queue table in addition, which
    // exists in the PostgreSQL schema alone.
    ASSERT_TRUE(services::migrate(**connection, "hushbox_directory", kOlderPostgresSteps));
    const OlderLeaf leaf;
    ASSERT_TRUE((*connection)->run("INSERT INTO entries VALUES (0, $1, $2, $3, 0)",
                                   {std::string_view(leaf.address), std::string_view(leaf.keys.signing_public_hex),
                                    std::string_view(leaf.keys.ratchet_public_hex)}));
    const std::string root = leaf.root();
    // This row has to come before the signed head: signed_tree_heads refers to tree_heads, and
    // PostgreSQL refuses a signed head whose tree size is not there. Both hashes and signatures go
    // in as bytes to fit the bytea columns.
    ASSERT_TRUE((*connection)->run("INSERT INTO tree_heads VALUES (1, $1, 1)", {services::PostgresBytes{root}}));
    const std::string signature(64, '\x01');
    ASSERT_TRUE((*connection)->run("INSERT INTO signed_tree_heads VALUES (1, 1000, $1)",
                                   {services::PostgresBytes{signature}}));
    // A registration still waiting in the older queue is not sequenced into the new log.
    ASSERT_TRUE((*connection)->run(
        "INSERT INTO registration_queue (address, signing_public_key, ratchet_public_key, ratchet_epoch) "
        "VALUES ('waiting@hushbox.test', $1, $2, 0)",
        {std::string_view(leaf.keys.signing_public_hex), std::string_view(leaf.keys.ratchet_public_hex)}));
}

// Counts occurrences that do not overlap: after a match the search goes on behind it, so "aa" is
// found twice in "aaaa". The part must not be empty, or the search would stay where it is for
// ever.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(DirectoryOlderForm, ALogOfUnsignedLeavesIsLeftBehindAndANewLogStartsOnce) {
    TempFolder folder;
    // Built once and used for both starts, so the second process opens the very log the first one
    // left.
    const std::vector<std::string> arguments = directory_arguments(folder, 20);
    if (on_postgresql()) {
        write_older_postgres_log(database_arguments(folder).at(1));
    } else {
        // Has to be the file the directory itself opens for these arguments; anywhere else it
        // would find no log and start an empty one without the message.
        write_older_sqlite_log(folder.path() / "data" / "directory.sqlite3");
    }
    // A fatal assertion in the helpers leaves only the helper. Without this line the test would go
    // on with a half-written older log.
    if (HasFatalFailure()) return;
    const std::string public_key = directory_public_key(folder);

    TempFolder state;
    ServiceProcess first(HUSHBOX_DIRECTORY_BIN, arguments, state.path());
    first.start();
    auto client = directory_client(first.port(), certs_file("ca.crt"));
    // The older log had one leaf, so a size of 0 shows that it was not carried over.
    EXPECT_EQ(json_of(client->Get("/v1/directory/tree"))["treeSize"], 0);
    EXPECT_EQ(client->Get(entry_path(kOldAddress))->status, 404);
    // The waiting row is written on PostgreSQL only; with SQLite the address was simply never
    // registered, and the same answer is due.
    EXPECT_EQ(client->Get(entry_path("waiting@" + kMailDomain))->status, 404);
    // The address of the older log is free again, and takes the new log's first leaf.
    auto answer = client->Post(entry_path(kOldAddress), registration_body(kOldAddress, "alice"), "application/json");
    ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    const auto entry = json_of(answer);
    // Index 0 also shows that nothing, neither the old leaf nor the waiting registration, was
    // sequenced ahead of this one.
    EXPECT_EQ(entry["proof"]["leafIndex"], 0);
    expect_entry_verifies(entry, kOldAddress, public_key);
    // Stopped before its error output is counted, so that the output is complete, and before the
    // second process opens the same log.
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(count_of(first.error_output(), kNewLogLine), 1u) << first.error_output();

    // The new log is kept as it is from then on.
    TempFolder second_state;
    ServiceProcess second(HUSHBOX_DIRECTORY_BIN, arguments, second_state.path());
    second.start();
    // The second process listens on a port of its own, so the old client cannot be used again.
    client = directory_client(second.port(), certs_file("ca.crt"));
    // A size of 1 rules out a second fresh start, and the entry must still verify under the same
    // public key.
    EXPECT_EQ(json_of(client->Get("/v1/directory/tree"))["treeSize"], 1);
    expect_entry_verifies(json_of(client->Get(entry_path(kOldAddress))), kOldAddress, public_key);
    EXPECT_EQ(second.stop(), 0);
    // The message belongs to the change of logs and not to every start: a log whose leaves are
    // signed must not be taken for an older one.
    EXPECT_EQ(count_of(second.error_output(), kNewLogLine), 0u) << second.error_output();
}

}  // namespace
}  // namespace hushbox::test
