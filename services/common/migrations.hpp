#pragma once
// Versioned schemas: step N brings a database from version N-1 to N. At start a service runs
// the steps its database lacks, each in its own transaction with the version it reaches, and
// refuses a database whose version is newer than any step it knows.
#include <string>
#include <vector>

#include "base/result.hpp"
#include "services/common/postgres.hpp"
#include "services/common/sqlite.hpp"

namespace hushbox::services {

using MigrationSteps = std::vector<std::string>;

// The version is SQLite's user_version.
Result<void> migrate(SqliteDatabase& db, const MigrationSteps& steps);
// For a file only read: refuses one whose version is newer than the steps, and changes nothing.
Result<void> expect_known_version(SqliteDatabase& db, const MigrationSteps& steps);
// The version is kept in `schema`.schema_version; instances starting together take turns.
Result<void> migrate(PostgresConnection& connection, const std::string& schema, const MigrationSteps& steps);

}  // namespace hushbox::services
