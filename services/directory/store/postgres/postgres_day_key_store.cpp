/*
 * Keeps day keys in one table and each address's highest generation in another, and makes uploads
 * for an address take turns on its generation row. An upload reads that row and the keys stored
 * from today on, leaves the verdict to decide_upload, and keeps its changes only if the verdict is
 * to store. Each public method leases a pooled connection for as long as it runs. Forgetting old
 * days leaves the generation rows alone.
 */
#include "services/directory/store/postgres/postgres_day_key_store.hpp"

#include "services/directory/store/postgres/postgres_directory_store.hpp"

namespace hushbox::services {
namespace {

constexpr std::size_t kConnections = 4;

// The batch must not be empty: its first key supplies the address that is locked and the
// generation that is compared and recorded for all of them.
Result<DayKeyUploadOutcome> upload_in(PostgresConnection& connection, const std::vector<DayKey>& keys,
                                      std::int64_t today) {
    const std::string& address = keys.front().address;
    const std::uint32_t generation = keys.front().generation;
    PostgresTransaction transaction(connection);
    if (auto begun = transaction.begin(); !begun) return error(begun.error());
    // The address's row is locked for the rest of the transaction, so instances racing with
    // uploads for one address decide one after the other, each on the generation the one before
    // left. A row made here for an address without one goes again if the upload is refused.
    auto made = connection.run(
        "INSERT INTO day_key_generations (address, generation) VALUES ($1, NULL) ON CONFLICT (address) DO NOTHING",
        {std::string_view(address)});
    if (!made) return error(made.error());
    auto highest_row = connection.run("SELECT generation FROM day_key_generations WHERE address = $1 FOR UPDATE",
                                      {std::string_view(address)});
    if (!highest_row) return error(highest_row.error());
    std::optional<std::uint32_t> highest;
    // A NULL generation is the row just made above, an address with no accepted upload yet, so
    // highest stays empty rather than becoming 0.
    if (highest_row->size() > 0 && !highest_row->is_null(0, 0)) {
        highest = static_cast<std::uint32_t>(highest_row->integer(0, 0));
    }
    // Only today and later days are compared; keys of past days play no part in the decision.
    auto stored_rows = connection.run(
        "SELECT day, generation, ratchet_public_key, signature FROM day_keys WHERE address = $1 AND day >= $2",
        {std::string_view(address), today});
    if (!stored_rows) return error(stored_rows.error());
    std::vector<DayKey> stored;
    for (int row = 0; row < stored_rows->size(); ++row) {
        stored.push_back({address, stored_rows->integer(row, 0), static_cast<std::uint32_t>(stored_rows->integer(row, 1)),
                          stored_rows->text(row, 2), stored_rows->text(row, 3)});
    }
    const DayKeyUpload decision = decide_upload(highest, keys, stored);
    // Returning without a commit drops the transaction. The caller learns the generation that
    // stands: 3 if the row holds 3, or 0 if the address has none.
    if (decision != DayKeyUpload::stored) return DayKeyUploadOutcome{decision, highest.value_or(0)};

    // A higher generation replaces what is still to come: with 2 recorded and 3 uploaded, the keys
    // from today on are deleted and the row is raised to 3, while past days keep their keys.
    // Uploading 2 again skips this and only adds the days not yet stored.
    if (!highest || generation > *highest) {
        auto replaced = connection.run("DELETE FROM day_keys WHERE address = $1 AND day >= $2",
                                       {std::string_view(address), today});
        if (!replaced) return error(replaced.error());
        auto raised = connection.run("UPDATE day_key_generations SET generation = $2 WHERE address = $1",
                                     {std::string_view(address), std::int64_t{generation}});
        if (!raised) return error(raised.error());
    }
    for (const DayKey& key : keys) {
        // A day stored already is the very same key (decided above): a retry.
        auto inserted = connection.run(
            "INSERT INTO day_keys (address, day, generation, ratchet_public_key, signature) "
            "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (address, day) DO NOTHING",
            {std::string_view(key.address), key.day, std::int64_t{key.generation},
             std::string_view(key.ratchet_public_key), std::string_view(key.signature)});
        if (!inserted) return error(inserted.error());
    }
    // Success is reported only after the commit, which also releases the row lock and lets the
    // next upload for this address read the new generation.
    if (auto committed = transaction.commit(); !committed) return error(committed.error());
    return DayKeyUploadOutcome{DayKeyUpload::stored, generation};
}

}  // namespace

PostgresDayKeyStore::PostgresDayKeyStore(const std::string& uri) : pool_(uri, kDirectorySchema, kConnections) {}

Result<DayKeyUploadOutcome> PostgresDayKeyStore::upload(const std::vector<DayKey>& keys, std::int64_t today) {
    auto lease = pool_.lease();
    if (!lease) return error(lease.error());
    // The lease outlives the transaction inside upload_in, so a rollback still happens on a
    // connection this call holds.
    return upload_in(**lease, keys, today);
}

Result<std::optional<DayKey>> PostgresDayKeyStore::find(const std::string& address, std::int64_t day) {
    auto lease = pool_.lease();
    if (!lease) return error(lease.error());
    auto row = (*lease)->run(
        "SELECT generation, ratchet_public_key, signature FROM day_keys WHERE address = $1 AND day = $2",
        {std::string_view(address), day});
    if (!row) return error(row.error());
    // No key for that day is a success with an empty optional, so callers can tell it from a
    // database failure.
    if (row->size() == 0) return std::optional<DayKey>();
    return std::optional<DayKey>(
        DayKey{address, day, static_cast<std::uint32_t>(row->integer(0, 0)), row->text(0, 1), row->text(0, 2)});
}

Result<void> PostgresDayKeyStore::forget_before(std::int64_t first_kept) {
    auto lease = pool_.lease();
    if (!lease) return error(lease.error());
    // The bound is exclusive and covers every address: with first_kept 100, day 99 goes and day
    // 100 stays. The index on day spares this a scan of the whole table.
    auto forgotten = (*lease)->run("DELETE FROM day_keys WHERE day < $1", {first_kept});
    if (!forgotten) return error(forgotten.error());
    return {};
}

}  // namespace hushbox::services
