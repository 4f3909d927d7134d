/*
 * Brings a SQLite or PostgreSQL database up to the newest schema, one step per transaction. A
 * stored version N means that steps 0 to N-1 are done, so steps[N] is next: with 3 steps and
 * version 1, the loop runs steps[1] and steps[2], then returns. Each step is committed together
 * with its new version, so an interrupted run resumes at the first unrecorded step. Because
 * versions are positions in the list, new steps may only be appended.
 */
#include "services/common/migrations.hpp"

namespace hushbox::services {

namespace {

Error newer_schema(std::int64_t found, std::size_t known) {
    return error("database schema version " + std::to_string(found) + " is newer than this build knows (" +
                 std::to_string(known) + ")");
}

// Read and let go of at once: a step may drop a table, which SQLite refuses while a statement is open.
Result<std::int64_t> user_version(SqliteDatabase& db) {
    auto read = db.prepare("PRAGMA user_version");
    if (!read) return error(read.error());
    if (auto row = read->step(); !row) return error(row.error());
    return read->integer(0);
}

}  // namespace

Result<void> migrate(SqliteDatabase& db, const MigrationSteps& steps) {
    for (;;) {
        SqliteTransaction transaction(db);
        if (auto begun = transaction.begin(); !begun) return begun;
        // Read afresh inside every transaction, since another process may have migrated in
        // between.
        auto version = user_version(db);
        if (!version) return error(version.error());
        if (*version > std::int64_t(steps.size())) return newer_schema(*version, steps.size());
        if (*version == std::int64_t(steps.size())) return {};
        if (auto done = db.execute(steps[*version]); !done) return done;
        if (auto done = db.execute("PRAGMA user_version = " + std::to_string(*version + 1)); !done) return done;
        if (auto done = transaction.commit(); !done) return done;
    }
}

// Changes nothing, and accepts an older version; only a newer one is refused.
Result<void> expect_known_version(SqliteDatabase& db, const MigrationSteps& steps) {
    auto version = user_version(db);
    if (!version) return error(version.error());
    if (*version > std::int64_t(steps.size())) return newer_schema(*version, steps.size());
    return {};
}

Result<void> migrate(PostgresConnection& connection, const std::string& schema, const MigrationSteps& steps) {
    const std::string table = "\"" + schema + "\".schema_version";
    for (;;) {
        PostgresTransaction transaction(connection);
        if (auto begun = transaction.begin(); !begun) return begun;
        // One instance migrates at a time; the others then find the steps done.
        if (auto locked = connection.run("SELECT pg_advisory_xact_lock(hashtext('hushbox schema ' || $1))", {schema});
            !locked) {
            return error(locked.error());
        }
        // Runs under the lock, because concurrent CREATE ... IF NOT EXISTS statements can still
        // collide. The lock ends with the transaction, so each round takes it again.
        const std::string create = "CREATE SCHEMA IF NOT EXISTS \"" + schema + "\"; CREATE TABLE IF NOT EXISTS " +
                                   table + " (version bigint NOT NULL)";
        if (auto done = connection.run_script(create); !done) return done;
        auto read = connection.run("SELECT version FROM " + table);
        if (!read) return error(read.error());
        // A table without a row means that no step has run yet.
        const std::int64_t version = read->size() > 0 ? read->integer(0, 0) : 0;
        if (version > std::int64_t(steps.size())) return newer_schema(version, steps.size());
        if (version == std::int64_t(steps.size())) return {};
        if (auto done = connection.run_script(steps[version]); !done) return done;
        // The first step inserts the table's single row and later ones update it, which is why the
        // UPDATE needs no WHERE.
        auto recorded = version == 0 ? connection.run("INSERT INTO " + table + " (version) VALUES (1)")
                                     : connection.run("UPDATE " + table + " SET version = $1", {version + 1});
        if (!recorded) return error(recorded.error());
        if (auto done = transaction.commit(); !done) return done;
    }
}

}  // namespace hushbox::services
