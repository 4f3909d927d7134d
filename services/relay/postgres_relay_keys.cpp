/*
 * Keeps challenge key pairs in a PostgreSQL table by period number, so that relay instances on one
 * database hand out and accept the same keys. The current key is created by the first request that
 * finds none for its period, and a lookup by public key accepts this period and the one before.
 * Period numbers come from the system clock, so the instances need the same period length and
 * clocks that roughly agree.
 */
#include "services/relay/postgres_relay_keys.hpp"

#include <algorithm>

#include "services/common/bytes.hpp"
#include "services/relay/postgres_relay_schema.hpp"

namespace hushbox::services {
namespace {

Result<std::optional<std::string>> public_key_of(PgConnection& db, std::int64_t period) {
    auto rows = db.run("SELECT public_key FROM relay_keys WHERE period = $1", {period});
    if (!rows) return error(rows.error());
    // No row is an ordinary result, kept apart from a failed query: it tells `current` to make a
    // key.
    if (rows->size() == 0) return std::optional<std::string>();
    return std::optional<std::string>(rows->bytes(0, 0));
}

}  // namespace

Result<std::unique_ptr<RelayKeys>> PostgresRelayKeys::open(const std::string& uri, std::chrono::seconds period,
                                                           std::size_t connections) {
    // The schema is migrated on a connection of its own before the pool is built, so a failure
    // shows at start-up.
    auto db = PgConnection::connect(uri, kRelaySchema);
    if (!db) return error(db.error());
    if (auto schema = migrate_relay_schema(**db); !schema) return error(schema.error());
    return std::unique_ptr<RelayKeys>(new PostgresRelayKeys(uri, period, connections));
}

PostgresRelayKeys::PostgresRelayKeys(const std::string& uri, std::chrono::seconds period, std::size_t connections)
    : period_(period), pool_(uri, kRelaySchema, connections) {}

std::int64_t PostgresRelayKeys::period_now() const {
    // Dividing two durations gives a whole number, rounded down. With a period of 600 seconds,
    // times 1200 to 1799 are all period 2.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()) /
           period_;
}

Result<std::string> PostgresRelayKeys::current() {
    // Read once, so that the lookup, the insert and the read-back concern the same period even if
    // it changes meanwhile.
    const std::int64_t period = period_now();
    auto db = pool_.lease();
    if (!db) return error(db.error());
    auto known = public_key_of(**db, period);
    if (!known) return error(known.error());
    if (*known) return to_hex(**known);

    auto fresh = generate_x25519_pair();
    if (!fresh) return error(fresh.error());
    // Instances that need the period's key together all offer one; the first stored is every one's.
    auto offered = (*db)->run(
        "INSERT INTO relay_keys (period, private_key, public_key) VALUES ($1, $2, $3) ON CONFLICT (period) DO NOTHING",
        {period, PgBytes{as_view(fresh->private_key)}, PgBytes{as_view(fresh->public_key)}});
    if (!offered) return error(offered.error());
    // The previous period stays for proofs already under way: in period 100, rows up to 98 go and
    // 99 remains.
    auto forgotten = (*db)->run("DELETE FROM relay_keys WHERE period < $1", {period - 1});
    if (!forgotten) return error(forgotten.error());
    // Read back instead of returning `fresh`, because the insert does nothing when another
    // instance was first.
    auto stored = public_key_of(**db, period);
    if (!stored) return error(stored.error());
    // Possible if the row went after the insert, for example when an instance whose clock is two
    // periods ahead deleted it.
    if (!*stored) return error("relay key of this period is not in the database");
    return to_hex(**stored);
}

Result<std::optional<X25519Key>> PostgresRelayKeys::private_for(const std::string& public_hex) {
    const std::int64_t period = period_now();
    auto db = pool_.lease();
    if (!db) return error(db.error());
    const std::string public_key = from_lower_hex(public_hex);
    // The period is tested here too, since an expired row can remain in the table until the next
    // clean-up.
    auto rows = (*db)->run("SELECT private_key FROM relay_keys WHERE public_key = $1 AND period BETWEEN $2 AND $3",
                           {PgBytes{public_key}, period - 1, period});
    if (!rows) return error(rows.error());
    if (rows->size() == 0) return std::optional<X25519Key>();
    const std::string private_key = rows->bytes(0, 0);
    X25519Key key{};
    // Checked before the copy, which would otherwise write past the fixed array or leave part of
    // it zero.
    if (private_key.size() != key.size()) return error("relay key in the database is not 32 bytes");
    std::copy(private_key.begin(), private_key.end(), key.begin());
    return std::optional<X25519Key>(key);
}

Result<void> PostgresRelayKeys::forget_expired() {
    auto db = pool_.lease();
    if (!db) return error(db.error());
    auto forgotten = (*db)->run("DELETE FROM relay_keys WHERE period < $1", {period_now() - 1});
    if (!forgotten) return error(forgotten.error());
    return {};
}

}  // namespace hushbox::services
