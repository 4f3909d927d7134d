#pragma once
// Registrations that any instance received, waiting in the shared database for the one
// sequencer; it marks each row sequenced (with its leaf) or refused (address or ratchet key
// taken) in the transaction that appends the batch, and the receiving instance reads the
// outcome and removes the row.
#include <chrono>
#include <cstdint>
#include <string>
#include <optional>
#include <vector>

#include "services/common/postgres.hpp"
#include "services/directory/core/registration.hpp"

namespace hushbox::services {

struct QueuedRegistration {
    std::int64_t id;
    DirectoryLeaf registration;
};

struct QueueOutcome {
    std::int64_t id;
    Admission admission;
    std::optional<std::uint64_t> leaf_index;  // when admitted
};

// The outcome column's text for a decision.
std::string_view queue_outcome_text(Admission admission);

// The row's id once the row is committed.
Result<std::int64_t> enqueue_registration(PostgresConnection& connection, const DirectoryLeaf& registration);
// The oldest waiting rows, in the order they were queued.
Result<std::vector<QueuedRegistration>> waiting_registrations(PostgresConnection& connection, std::size_t limit);
// The outcomes among these rows that the sequencer has decided.
Result<std::vector<QueueOutcome>> decided_registrations(PostgresConnection& connection,
                                                        const std::vector<std::int64_t>& ids);
Result<void> remove_registrations(PostgresConnection& connection, const std::vector<std::int64_t>& ids);
// Takes a row out of the queue if it is still waiting; false when the sequencer decided it already.
Result<bool> withdraw_registration(PostgresConnection& connection, std::int64_t id);

// Removes decided rows that nobody took an answer from (their instance died) once they are
// `age` old; returns how many went.
Result<std::uint64_t> clear_abandoned_registrations(PostgresConnection& connection, std::chrono::milliseconds age);

// The database's clock in milliseconds since the epoch, as an SQL expression: one clock for
// every instance.
inline const std::string kDatabaseMilliseconds = "(extract(epoch FROM clock_timestamp()) * 1000)::bigint";

// '{1,2,3}': an id list as one bigint[] parameter.
std::string id_array(const std::vector<std::int64_t>& ids);

}  // namespace hushbox::services
