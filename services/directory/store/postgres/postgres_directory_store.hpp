#pragma once
// The directory's log in PostgreSQL, shared by every instance: the same tables as in SQLite
// under the schema hushbox_directory, and the queue of registrations waiting for the sequencer.
#include <cstdint>
#include <vector>

#include "services/common/postgres.hpp"
#include "services/directory/core/cosignature_store.hpp"
#include "services/directory/core/log_store.hpp"

namespace hushbox::services {

inline const std::string kDirectorySchema = "hushbox_directory";
// Notified in every transaction that appends leaves, records a signed head or a cosignature.
inline const std::string kLogChannel = "hushbox_directory_log";

// Creates or brings the schema up to date; instances starting together take turns.
Result<void> migrate_directory_schema(PostgresConnection& connection);

// Reads and writes through one connection. A writer for a batch from the queue also marks the
// batch's queued rows, in the same transaction as the leaves.
class PostgresDirectoryStore final : public LogReader, public LogWriter, public CosignatureStore {
public:
    explicit PostgresDirectoryStore(PostgresConnection& connection, std::vector<std::int64_t> queue_ids = {})
        : connection_(connection), queue_ids_(std::move(queue_ids)) {}

    // One snapshot (repeatable read), so entries, heads and the signed head belong together.
    Result<LogSnapshot> load(std::uint64_t first_leaf, std::uint64_t above_size) override;
    // Refused unless the log is still first_leaf entries long at the start of the transaction,
    // and unless every queued row of the batch is still waiting: a sequencer that lost its
    // place cannot append over its successor's leaves or answer a row twice.
    Result<void> append(std::uint64_t first_leaf, const std::vector<DirectoryLeaf>& batch,
                        const std::vector<Admission>& admitted, const SignedTreeHead& signed_head) override;
    Result<void> record_signed_head(const SignedTreeHead& signed_head) override;
    Result<std::vector<CosignedHead>> cosigned_heads(std::uint64_t from_size, std::size_t limit) override;
    Result<void> record_cosignature(std::uint64_t tree_size, const std::string& witness,
                                    const std::string& line) override;

private:
    Result<void> upsert_signed_head(const SignedTreeHead& signed_head);

    PostgresConnection& connection_;
    const std::vector<std::int64_t> queue_ids_;  // one per batch entry, in batch order
};

}  // namespace hushbox::services
