// Moving a directory's log from its SQLite file to PostgreSQL (--copy-log-from): clients that
// pinned the old log must find the same log there, and a refused copy must leave nothing behind.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "services/common/postgres.hpp"
#include "services/common/sqlite.hpp"
#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/merkle_check.hpp"
#include "tests/services/support/postgres_database.hpp"

namespace hushbox::test {
namespace {

// Lets the directory write a log to SQLite, copies it with the service's own command and compares
// what PostgreSQL then holds and serves. written_sqlite_log keeps the answers the old service
// gave, the sqlite_ and postgres_ helpers read the tables directly, and the tests compare the two
// sides. The success test goes on to grow the copied log; the refusal test counts rows before and
// after. Both are skipped unless the run is on PostgreSQL. These addresses are registered in this
// order, which fixes their places in the log.
const std::vector<std::string> kAddresses = {"alice@" + kMailDomain, "bob@" + kMailDomain, "carol@" + kMailDomain};

// A log the service itself wrote to a SQLite file, and what it served from it at the end.
struct SqliteLog {
    std::filesystem::path file;
    // The whole JSON answer is kept, so a later comparison covers the signature and time as well
    // as size and root.
    nlohmann::json head;
    std::map<std::string, nlohmann::json> entries;
};

// One registration per batch (each is answered only after its batch), so every entry has a
// head of its own.
SqliteLog written_sqlite_log(const TempFolder& folder) {
    SqliteLog log{folder.path() / "old" / "directory.sqlite3", nullptr, {}};
    // Separate from the caller's folder, which holds the log file: this one goes away on return
    // while the file must live on.
    TempFolder state;
    ServiceProcess process(HUSHBOX_DIRECTORY_BIN,
                           with_option(directory_arguments(folder, 20), "--database", "sqlite:" + log.file.string()),
                           state.path());
    process.start();
    auto client = directory_client(process.port(), certs_file("ca.crt"));
    for (const std::string& address : kAddresses) {
        // Waiting for each answer before the next post is what gives heads of size 1, 2 and 3.
        auto answer = client->Post(entry_path(address), registration_body(address, address), "application/json");
        EXPECT_TRUE(answer && answer->status == 200) << address;
    }
    // Fetched after the last registration, so the proofs belong to the final tree of 3 and can be
    // compared directly with those of a copy of the same size.
    for (const std::string& address : kAddresses) log.entries[address] = json_of(client->Get(entry_path(address)));
    log.head = json_of(client->Get("/v1/directory/tree"));
    // The service has ended before the caller reads, copies or compares the file, so nothing
    // writes to it any more.
    EXPECT_EQ(process.stop(), 0);
    return log;
}

std::vector<std::string> copy_arguments(const TempFolder& key_folder, const std::string& from, const std::string& uri) {
    // Takes the signing key from the folder the old service used, so the copy runs under the key
    // that signed the log.
    return {"--copy-log-from", from, "--database", uri, "--signing-key", signing_key_file(key_folder),
            "--mail-domain", kMailDomain};
}

std::string postgres_uri(const TempFolder& folder) {
    const auto arguments = database_arguments(folder);
    // Expects an option followed by its value and returns the value; any other count gives an
    // empty text.
    return arguments.size() == 2 ? arguments[1] : "";
}

std::string file_bytes(const std::filesystem::path& file) {
    // Binary mode, so that no newline translation alters the bytes being compared.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

using HeadRow = std::tuple<std::int64_t, std::string, std::int64_t>;  // size, root, sequenced_at

std::vector<HeadRow> sqlite_heads(const std::filesystem::path& file) {
    std::vector<HeadRow> rows;
    // Opened read-only because the tests also check that the source file stays unchanged.
    auto db = services::SqliteDatabase::open_read_only(file.string());
    EXPECT_TRUE(db) << (db ? "" : db.error());
    if (!db) return rows;
    // The same columns and order as in postgres_heads, so the two vectors can be compared row by
    // row with ==.
    auto read = (*db)->prepare("SELECT tree_size, root_hash, sequenced_at FROM tree_heads ORDER BY tree_size");
    EXPECT_TRUE(read);
    while (read && *read->step()) rows.emplace_back(read->integer(0), read->blob(1), read->integer(2));
    return rows;
}

// Returns null after recording a failure, and callers must check for it. The name passed here is
// also the schema postgres_log_rows looks in.
std::unique_ptr<services::PostgresConnection> connected(const std::string& uri) {
    auto connection = services::PostgresConnection::connect(uri, "hushbox_directory");
    EXPECT_TRUE(connection) << (connection ? "" : connection.error());
    return connection ? std::move(*connection) : nullptr;
}

std::vector<HeadRow> postgres_heads(const std::string& uri) {
    std::vector<HeadRow> rows;
    auto connection = connected(uri);
    if (!connection) return rows;
    auto read = connection->run("SELECT tree_size, root_hash, sequenced_at FROM tree_heads ORDER BY tree_size");
    EXPECT_TRUE(read) << (read ? "" : read.error());
    for (int row = 0; read && row < read->size(); ++row) {
        // The root is read as raw bytes, as with blob on the SQLite side; a hex form would not
        // compare equal.
        rows.emplace_back(read->integer(row, 0), read->bytes(row, 1), read->integer(row, 2));
    }
    return rows;
}

// Rows of entries, tree heads and signed heads; none while the schema is not there.
using LogRows = std::array<std::int64_t, 3>;
LogRows postgres_log_rows(const std::string& uri) {
    LogRows counts{};
    auto connection = connected(uri);
    if (!connection) return counts;
    // to_regclass gives NULL for a table that does not exist, where counting its rows would fail
    // with an error. A database that never received a log thus counts as {0, 0, 0}.
    auto present = connection->run("SELECT to_regclass('hushbox_directory.entries') IS NOT NULL");
    EXPECT_TRUE(present) << (present ? "" : present.error());
    if (!present || !present->flag(0, 0)) return counts;
    // Three subqueries give one row with three columns, in the order of LogRows.
    auto read = connection->run(
        "SELECT (SELECT count(*) FROM entries), (SELECT count(*) FROM tree_heads), "
        "(SELECT count(*) FROM signed_tree_heads)");
    EXPECT_TRUE(read) << (read ? "" : read.error());
    for (int column = 0; read && column < 3; ++column) counts[column] = read->integer(0, column);
    return counts;
}

// Checks the copy twice: first the stored rows, then what a service started on them answers.
TEST(DirectoryLogCopy, APostgresInstanceServesTheCopiedLogWithItsHeadsSignatureAndProofs) {
    if (!on_postgresql()) GTEST_SKIP() << "moves a log to PostgreSQL";
    TempFolder folder;
    const SqliteLog old = written_sqlite_log(folder);
    const std::string public_key = directory_public_key(folder);
    const std::string uri = postgres_uri(folder);
    // Taken before the copy runs, to prove afterwards that the source was only read.
    const std::string file_before = file_bytes(old.file);
    const std::vector<HeadRow> old_heads = sqlite_heads(old.file);
    // Makes sure there really is one head per registration; fewer would weaken the prefix checks
    // at the end.
    ASSERT_EQ(old_heads.size(), kAddresses.size());

    TempFolder state;
    const Finished copied = run_to_end(HUSHBOX_DIRECTORY_BIN, copy_arguments(folder, "sqlite:" + old.file.string(), uri),
                                       state.path());
    ASSERT_EQ(copied.status, 0) << copied.error_output;
    EXPECT_NE(copied.error_output.find("directory: copied 3 entries and 3 tree heads"), std::string::npos)
        << copied.error_output;
    EXPECT_EQ(file_bytes(old.file), file_before) << "the SQLite file was written";
    EXPECT_EQ(postgres_heads(uri), old_heads);

    // Uses the same folder as the copy, so it has the same signing key and is to find the copied
    // log.
    ServiceProcess instance(HUSHBOX_DIRECTORY_BIN, directory_arguments(folder, 20), state.path());
    instance.start();
    auto client = directory_client(instance.port(), certs_file("ca.crt"));
    // The very head the SQLite directory served last, signature and time included.
    const nlohmann::json head = json_of(client->Get("/v1/directory/tree"));
    EXPECT_EQ(head, old.head);
    expect_head_signed(head, public_key);
    for (const std::string& address : kAddresses) {
        SCOPED_TRACE(address);
        const nlohmann::json entry = json_of(client->Get(entry_path(address)));
        // Equality with the old answer includes the proof, not just the keys.
        EXPECT_EQ(entry, old.entries.at(address));
        expect_entry_verifies(entry, address, public_key);
    }

    const std::string added = "dave@" + kMailDomain;
    // Shows that the copied log can still be extended and is not merely readable.
    auto registered = client->Post(entry_path(added), registration_body(added, added), "application/json");
    ASSERT_TRUE(registered);
    ASSERT_EQ(registered->status, 200) << registered->body;
    expect_entry_verifies(json_of(registered), added, public_key);
    const TreeHeadSeen grown = tree_head(*client);
    EXPECT_EQ(grown.size, kAddresses.size() + 1);
    // Every head the SQLite directory ever recorded is a prefix of the log that goes on.
    for (const auto& [size, root, sequenced_at] : old_heads) {
        SCOPED_TRACE(size);
        // The heads of size 1, 2 and 3 are each checked against the grown tree of 4. The cast is
        // there because the row holds a signed size.
        expect_consistent(*client, {static_cast<std::uint64_t>(size), root}, grown);
    }
}

// Each case gets a database of its own, and the row counts before and after the refused copy must
// agree.
TEST(DirectoryLogCopy, ARefusedCopyLeavesThePostgresLogAsItWas) {
    if (!on_postgresql()) GTEST_SKIP() << "moves a log to PostgreSQL";
    TempFolder source;
    const SqliteLog old = written_sqlite_log(source);
    const std::filesystem::path damaged = source.path() / "damaged.sqlite3";
    // The damage is done to a second file because the intact one is still needed by other cases.
    std::filesystem::copy_file(old.file, damaged);
    {
        // The enclosing block closes this connection before the copy command opens the file.
        auto db = services::SqliteDatabase::open(damaged.string());
        ASSERT_TRUE(db);
        // Leaf index 1 is the second entry. The root of size 1 covers only leaf 0 and still
        // matches, so the first root that fails is the one of size 2, which is the size named in
        // the expected error.
        ASSERT_TRUE((*db)->execute("UPDATE entries SET signing_public_key = '" + key_hex("mallory") +
                                   "' WHERE leaf_index = 1"));
    }
    const std::filesystem::path absent = source.path() / "absent.sqlite3";

    struct Refusal {
        std::string name;
        std::string from;
        // When set, a good copy is made first, so that the refused one meets a filled log.
        bool log_already_there;
        // Only has to appear somewhere in the error output, so further text around it does not
        // matter.
        std::string error;
    };
    const std::vector<Refusal> refusals = {
        {"a PostgreSQL log that is not empty", "sqlite:" + old.file.string(), true,
         "directory: the PostgreSQL log is not empty"},
        {"an altered row", "sqlite:" + damaged.string(), false,
         "directory: the SQLite log: directory log damaged: the entries no longer give the root published for tree "
         "size 2"},
        {"a missing file", "sqlite:" + absent.string(), false, "directory: the SQLite log: database open failed"},
        {"a source that is no SQLite location", old.file.string(), false,
         "directory: --copy-log-from must be sqlite:PATH"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // Fresh for each case, so that a log left by an earlier case cannot cause the refusal.
        TempFolder target;
        const std::string uri = postgres_uri(target);
        TempFolder state;
        if (refusal.log_already_there) {
            // Always copies the intact file, whatever source the case itself tries.
            const Finished first = run_to_end(HUSHBOX_DIRECTORY_BIN, copy_arguments(source, "sqlite:" + old.file.string(), uri),
                                              state.path());
            ASSERT_EQ(first.status, 0) << first.error_output;
        }
        const auto rows_before = postgres_log_rows(uri);
        const Finished refused = run_to_end(HUSHBOX_DIRECTORY_BIN, copy_arguments(source, refusal.from, uri), state.path());
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.error_output.find(refusal.error), std::string::npos) << refused.error_output;
        EXPECT_EQ(postgres_log_rows(uri), rows_before);
        // A copied log has 3 entries, 3 tree heads and 1 signed head: the heads of sizes 1 and 2
        // have no signed row.
        const LogRows expected_before = refusal.log_already_there ? LogRows{3, 3, 1} : LogRows{0, 0, 0};
        // Checks the starting state itself; otherwise two equal but wrong counts would pass the
        // comparison above.
        EXPECT_EQ(rows_before, expected_before);
    }
    // SQLite creates a missing file when it is opened for writing in the usual way, so this shows
    // that the source was not opened like that.
    EXPECT_FALSE(std::filesystem::exists(absent)) << "the copy made the file it was to read";
}

}  // namespace
}  // namespace hushbox::test
