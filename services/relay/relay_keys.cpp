/*
 * Selects where challenge keys are kept: in this process's memory with SQLite, or in the database
 * with PostgreSQL.
 */
#include "services/relay/relay_keys.hpp"

#include <variant>

#include "services/relay/memory_relay_keys.hpp"
#include "services/relay/postgres_relay_keys.hpp"

namespace hushbox::services {

Result<std::unique_ptr<RelayKeys>> RelayKeys::open(const DatabaseLocation& location, std::chrono::seconds period,
                                                   std::size_t connections) {
    if (std::holds_alternative<SqliteLocation>(location)) {
        // Memory keys need no connections, so that argument is unused on this path.
        return std::unique_ptr<RelayKeys>(std::make_unique<MemoryRelayKeys>(period));
    }
    return PostgresRelayKeys::open(std::get<PostgresLocation>(location).uri, period, connections);
}

}  // namespace hushbox::services
