/*
 * Opens the mailbox store that fits the configured database and supplies the wall clock in
 * milliseconds.
 */
#include "services/relay/mailbox_store.hpp"

#include <variant>

#include "services/relay/postgres_mailbox_store.hpp"
#include "services/relay/sqlite_mailbox_store.hpp"

namespace hushbox::services {

Result<std::unique_ptr<MailboxStore>> MailboxStore::open(const DatabaseLocation& location, StoreLimits limits,
                                                         std::size_t connections) {
    // SQLite gets no connection count; `connections` matters for PostgreSQL only.
    if (const auto* sqlite = std::get_if<SqliteLocation>(&location)) return SqliteMailboxStore::open(sqlite->path, limits);
    return PostgresMailboxStore::open(std::get<PostgresLocation>(location).uri, limits, connections);
}

// Wall-clock time, unlike a steady clock, stays comparable across restarts.
std::int64_t store_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace hushbox::services
