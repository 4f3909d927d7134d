/*
 * Turns --database into a SQLite path or a PostgreSQL URI; an empty value counts as absent, and
 * only then is --data-dir read.
 */
#include "services/common/database_location.hpp"

namespace hushbox::services {

Result<DatabaseLocation> database_location(const CommandLine& line, const std::string& default_file) {
    const std::string given = line.text_or("database", "");
    if (given.empty()) {
        auto data_dir = line.text("data-dir");
        if (!data_dir) return error("--database or --data-dir is required");
        return DatabaseLocation{SqliteLocation{std::filesystem::path(*data_dir) / default_file}};
    }
    // The prefix is 7 characters long: "sqlite:a.db" gives the path "a.db", while a bare "sqlite:"
    // falls through to the error.
    if (given.starts_with("sqlite:") && given.size() > 7) return DatabaseLocation{SqliteLocation{given.substr(7)}};
    if (given.starts_with("postgresql://") || given.starts_with("postgres://")) {
        return DatabaseLocation{PostgresLocation{given}};
    }
    // The value may hold a password: it is not repeated in the error.
    return error("--database must be sqlite:PATH or a postgresql:// URI");
}

}  // namespace hushbox::services
