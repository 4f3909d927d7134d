/*
 * Turns a database location into the pair of stores the relay runs on, choosing by the kind of
 * location held. Each opener passes its share of the settings on and stops at the first store that
 * fails to open, so a caller gets either both stores or an error. The resulting RelayStore owns
 * the two.
 */
#include "services/relay/store/open_store.hpp"

#include <variant>

#include "services/relay/core/memory_relay_keys.hpp"
#include "services/relay/store/postgres/postgres_mailbox_store.hpp"
#include "services/relay/store/postgres/postgres_relay_keys.hpp"
#include "services/relay/store/sqlite/sqlite_mailbox_store.hpp"

namespace hushbox::services {
namespace {

Result<std::unique_ptr<RelayStore>> open_sqlite(const std::filesystem::path& file, const RelayStoreSettings& settings) {
    auto mailboxes = SqliteMailboxStore::open(file, settings.limits);
    if (!mailboxes) return error(mailboxes.error());
    return std::make_unique<RelayStore>(std::move(*mailboxes), std::make_unique<MemoryRelayKeys>(settings.key_period));
}

Result<std::unique_ptr<RelayStore>> open_postgres(const std::string& uri, const RelayStoreSettings& settings) {
    auto mailboxes = PostgresMailboxStore::open(uri, settings.limits, settings.mailbox_connections);
    if (!mailboxes) return error(mailboxes.error());
    auto keys = PostgresRelayKeys::open(uri, settings.key_period, settings.key_connections);
    if (!keys) return error(keys.error());
    return std::make_unique<RelayStore>(std::move(*mailboxes), std::move(*keys));
}

}  // namespace

Result<std::unique_ptr<RelayStore>> open_store(const DatabaseLocation& location, const RelayStoreSettings& settings) {
    if (const auto* sqlite = std::get_if<SqliteLocation>(&location)) return open_sqlite(sqlite->path, settings);
    // Whatever is not SQLite is taken as PostgreSQL here; std::get throws if the variant holds
    // some other alternative.
    return open_postgres(std::get<PostgresLocation>(location).uri, settings);
}

}  // namespace hushbox::services
