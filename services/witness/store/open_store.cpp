/*
 * Chooses the backend from the alternative the location variant holds and hands back its open
 * result unchanged. The connection count matters to PostgreSQL alone; the SQLite store keeps one
 * connection.
 */
#include "services/witness/store/open_store.hpp"

#include <variant>

#include "services/witness/store/postgres/postgres_witness_store.hpp"
#include "services/witness/store/sqlite/sqlite_witness_store.hpp"

namespace hushbox::services {

Result<std::unique_ptr<WitnessStore>> open_witness_store(const DatabaseLocation& location, std::size_t connections) {
    if (const auto* sqlite = std::get_if<SqliteLocation>(&location)) return SqliteWitnessStore::open(sqlite->path);
    return PostgresWitnessStore::open(std::get<PostgresLocation>(location).uri, connections);
}

}  // namespace hushbox::services
