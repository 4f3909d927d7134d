// The libpq layer and the PostgreSQL migrations against a real server of the test's own.
#include <gtest/gtest.h>

#include "services/common/migrations.hpp"
#include "services/common/postgres.hpp"
#include "tests/services/support/postgres_database.hpp"

namespace hushbox::test {
namespace {

using services::PostgresBytes;
using services::PostgresConnection;

// Runs the database layer against one server that the whole suite shares through a static pointer,
// while each test opens its own connections or pools. No connection may be carried from one test
// to another, because the pool test stops and restarts that server, which ends its open sessions.
class PostgresLayer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new PostgresServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // A failed connection is recorded as a test failure and returned as null, so callers must
    // assert the result before using it. A fatal assertion can't be used here, since those need a
    // function returning void.
    std::unique_ptr<PostgresConnection> connect(const std::string& schema) {
        auto made = PostgresConnection::connect(server->uri("layer"), schema);
        EXPECT_TRUE(made) << (made ? "" : made.error());
        return made ? std::move(*made) : nullptr;
    }
    static PostgresServer* server;
};
PostgresServer* PostgresLayer::server = nullptr;

TEST_F(PostgresLayer, ParametersAndResultsKeepTheirBytes) {
    auto db = connect("");
    ASSERT_TRUE(db);
    // The explicit length is needed because the text starts with a zero byte, where a plain C
    // string would end.
    const std::string bytes("\0\x01\xff'\"\\ end", 10);
    // The integer is -(2^53 + 1), which a double would round to -9007199254740992, so a detour
    // through floating point would show. The server counts the bytes itself in the last column,
    // which catches a value cut short on the way in.
    auto row =
        db->run("SELECT $1::bytea, $2::bigint, $3::text, $4::text IS NULL, length($1::bytea)::bigint",
                {PostgresBytes{bytes}, std::int64_t{-9007199254740993}, std::string_view("O'Reilly; DROP"), nullptr});
    ASSERT_TRUE(row) << row.error();
    EXPECT_EQ(row->bytes(0, 0), bytes);
    EXPECT_EQ(row->integer(0, 1), -9007199254740993);
    EXPECT_EQ(row->text(0, 2), "O'Reilly; DROP");
    EXPECT_TRUE(row->flag(0, 3));
    EXPECT_EQ(row->integer(0, 4), 10);
    auto bad = db->run("SELECT * FROM no_such_table");
    ASSERT_FALSE(bad);
    // Only the start is compared, since the rest of the message comes from the server.
    EXPECT_EQ(bad.error().rfind("database statement failed: ", 0), 0u) << bad.error();
}

TEST_F(PostgresLayer, MigrationsRunOnceAndANewerSchemaIsRefused) {
    auto db = connect("layer_migrations");
    ASSERT_TRUE(db);
    // Step 1 has no IF NOT EXISTS: running it twice would fail.
    const services::MigrationSteps steps = {"CREATE TABLE items (id bigint)", "ALTER TABLE items ADD COLUMN name text"};
    for (int run = 0; run < 2; ++run) {
        auto migrated = services::migrate(*db, "layer_migrations", steps);
        ASSERT_TRUE(migrated) << "run " << run << ": " << migrated.error();
    }
    auto versions = db->run("SELECT version FROM schema_version");
    ASSERT_TRUE(versions) << versions.error();
    ASSERT_EQ(versions->size(), 1);
    // The version equals the number of steps applied, and the second run neither raised it nor
    // added a row.
    EXPECT_EQ(versions->integer(0, 0), 2);
    EXPECT_TRUE(db->run("INSERT INTO items (id, name) VALUES (1, 'one')"));

    // Passing only the first step plays the part of an older program, which knows version 1 while
    // the database is at 2.
    auto older_build = services::migrate(*db, "layer_migrations", {steps[0]});
    ASSERT_FALSE(older_build);
    EXPECT_EQ(older_build.error(), "database schema version 2 is newer than this build knows (1)");
}

TEST_F(PostgresLayer, APoolRefusesWhileTheServerIsDownAndServesOnItsFirstStatementWhenBack) {
    const std::string uri = server->uri("layer");
    services::PostgresPool pool(uri, "", 2);
    {
        // Both leases are held at once, so the pool has to open two sessions. They go back idle
        // when the block ends.
        auto first = pool.lease();
        auto second = pool.lease();
        ASSERT_TRUE(first && second);
        ASSERT_TRUE((*first)->run("SELECT 1") && (*second)->run("SELECT 1"));
    }
    server->stop();
    // A new pool has no idle session to hand out, so its lease must connect and meets the stopped
    // server.
    services::PostgresPool cold(uri, "", 1);
    auto refused = cold.lease();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("database unavailable: ", 0), 0u) << refused.error();
    server->start();
    // Both idle sessions were ended by the restart; each is made again before it is handed out.
    auto first = pool.lease();
    // Taken while the first is still held, so both of the stale sessions are put to the test.
    auto second = pool.lease();
    ASSERT_TRUE(first && second);
    for (auto* lease : {&first, &second}) {
        auto run = (**lease)->run("SELECT 1");
        EXPECT_TRUE(run) << run.error();
    }
}

}  // namespace
}  // namespace hushbox::test
