/*
 * Hands out the relay's challenge key for the current time period, creating it in PostgreSQL when
 * no instance has yet. current() and private_for() both take the mutex and go through
 * load_locked(), which replaces the in-memory pairs when the period has changed; in between they
 * answer from memory. forget_expired() works on the table alone and leaves those pairs untouched.
 */
#include "services/relay/store/postgres/postgres_relay_keys.hpp"

#include <algorithm>

#include "services/common/bytes.hpp"
#include "services/relay/store/postgres/postgres_relay_schema.hpp"

namespace hushbox::services {
namespace {

Result<X25519Key> key_of(const std::string& bytes) {
    X25519Key key{};
    // Checked before copying, because a longer value would be written past the end of the
    // fixed-size array.
    if (bytes.size() != key.size()) return error("relay key in the database is not 32 bytes");
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

Result<std::optional<RelayKeyPair>> stored_pair(PostgresConnection& db, std::int64_t period) {
    auto rows = db.run("SELECT private_key, public_key FROM relay_keys WHERE period = $1", {period});
    if (!rows) return error(rows.error());
    if (rows->size() == 0) return std::optional<RelayKeyPair>();
    auto private_key = key_of(rows->bytes(0, 0));
    if (!private_key) return error(private_key.error());
    auto public_key = key_of(rows->bytes(0, 1));
    if (!public_key) return error(public_key.error());
    return std::optional<RelayKeyPair>(RelayKeyPair{*private_key, *public_key});
}

}  // namespace

Result<std::unique_ptr<RelayKeys>> PostgresRelayKeys::open(const std::string& uri, std::chrono::seconds period,
                                                           std::size_t connections) {
    auto db = PostgresConnection::connect(uri, kRelaySchema);
    if (!db) return error(db.error());
    if (auto schema = migrate_relay_schema(**db); !schema) return error(schema.error());
    return std::unique_ptr<RelayKeys>(new PostgresRelayKeys(uri, period, connections));
}

PostgresRelayKeys::PostgresRelayKeys(const std::string& uri, std::chrono::seconds period, std::size_t connections)
    : period_(period), pool_(uri, kRelaySchema, connections) {}

// Whole periods since the epoch, rounded down: with a period of 3600 seconds, 7300 seconds gives
// 2.
std::int64_t PostgresRelayKeys::period_now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()) /
           period_;
}

// The caller holds mutex_, also during the database work, so simultaneous requests at a change of
// period share one successful load.
Result<void> PostgresRelayKeys::load_locked(std::int64_t period) {
    if (period == loaded_period_) return {};
    auto db = pool_.lease();
    if (!db) return error(db.error());
    auto current = stored_pair(**db, period);
    if (!current) return error(current.error());
    if (!*current) {
        auto fresh = generate_x25519_pair();
        if (!fresh) return error(fresh.error());
        // Instances that need the period's key together all offer one; the first stored is every one's.
        auto offered = (*db)->run(
            "INSERT INTO relay_keys (period, private_key, public_key) VALUES ($1, $2, $3) ON CONFLICT (period) DO NOTHING",
            {period, PostgresBytes{as_view(fresh->private_key)}, PostgresBytes{as_view(fresh->public_key)}});
        if (!offered) return error(offered.error());
        auto forgotten = (*db)->run("DELETE FROM relay_keys WHERE period < $1", {period - 1});
        if (!forgotten) return error(forgotten.error());
        // Read back instead of using fresh: when another instance's insert came first, ours was
        // dropped and the stored pair is the one that counts.
        current = stored_pair(**db, period);
        if (!current) return error(current.error());
        if (!*current) return error("relay key of this period is not in the database");
    }
    // Stored keys never change: the one held for the period just ended is that period's.
    std::optional<RelayKeyPair> previous;
    // Going from period 41 to 42 needs no query; after a gap, such as 40 to 42, or on the first
    // load, the previous pair is read.
    if (loaded_period_ >= 0 && period == loaded_period_ + 1) {
        previous = current_;
    } else {
        auto stored = stored_pair(**db, period - 1);
        if (!stored) return error(stored.error());
        previous = *stored;
    }
    // Assigned only after the database steps have succeeded, so a failure keeps the old pairs with
    // their period and the next call tries again.
    current_ = **current;
    previous_ = previous;
    loaded_period_ = period;
    return {};
}

Result<std::string> PostgresRelayKeys::current() {
    std::lock_guard guard(mutex_);
    if (auto loaded = load_locked(period_now()); !loaded) return error(loaded.error());
    return to_hex(current_.public_key);
}

Result<std::optional<X25519Key>> PostgresRelayKeys::private_for(const std::string& public_hex) {
    std::lock_guard guard(mutex_);
    // Loading first retires a pair that has aged out. A key matching neither pair gives an empty
    // optional, not an error.
    if (auto loaded = load_locked(period_now()); !loaded) return error(loaded.error());
    for (const RelayKeyPair* pair : {&current_, previous_ ? &*previous_ : nullptr}) {
        if (pair != nullptr && to_hex(pair->public_key) == public_hex) return std::optional<X25519Key>(pair->private_key);
    }
    return std::optional<X25519Key>();
}

Result<void> PostgresRelayKeys::forget_expired() {
    auto db = pool_.lease();
    if (!db) return error(db.error());
    auto forgotten = (*db)->run("DELETE FROM relay_keys WHERE period < $1", {period_now() - 1});
    if (!forgotten) return error(forgotten.error());
    return {};
}

}  // namespace hushbox::services
