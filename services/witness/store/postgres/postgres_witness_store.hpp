/*
 * Declares a witness store whose operations share a connection pool instead of a lock in the
 * process. Concurrent callers are kept apart by the database, through conditional updates and
 * unique indexes. The private helpers hold the SQL steps that several public operations have in
 * common.
 */
#pragma once
// The witness's state in PostgreSQL (schema hushbox_witness). Instances sharing the database
// move a log's cosigned checkpoint only from the state they read, so none rolls another back.
#include <memory>
#include <string>

#include "services/common/postgres.hpp"
#include "services/witness/core/witness_store.hpp"

namespace hushbox::services {

// Given to both the migrating connection and the pool, which must agree or the statements would
// not find the migrated tables.
inline constexpr char kWitnessSchema[] = "hushbox_witness";

class PostgresWitnessStore : public WitnessStore {
public:
    // The one way to get a store, as the constructor is private and does not migrate.
    static Result<std::unique_ptr<WitnessStore>> open(const std::string& uri, std::size_t connections);

    Result<LogRecord> log(std::string_view origin) override;
    Result<bool> replace_cosigned(std::string_view origin, const LogHead& expected, const LogHead& head) override;
    Result<std::optional<AuditedEntry>> entry_with_address(std::string_view origin, std::string_view address) override;
    Result<std::optional<AuditedEntry>> entry_with_ratchet_key(std::string_view origin,
                                                              std::string_view ratchet_key) override;
    Result<AuditExtension> extend_audit(std::string_view origin, std::uint64_t from_size, const TreeEdge& tree,
                                        const std::vector<AuditedEntry>& entries,
                                        const std::optional<CosignedMove>& cosign) override;
    Result<void> keep_evidence(std::string_view origin, const Evidence& evidence) override;
    Result<std::vector<std::pair<std::string, Evidence>>> all_evidence() override;

private:
    PostgresWitnessStore(const std::string& uri, std::size_t connections) : pool_(uri, kWitnessSchema, connections) {}
    // Leases a connection itself, so it runs outside a transaction the caller may hold.
    Result<std::optional<AuditedEntry>> entry_where(std::string_view sql, std::string_view origin, PostgresParam value);
    // True if the head was moved, false if the stored one differed from expected.
    Result<bool> move_cosigned(PostgresConnection& db, std::string_view origin, const LogHead& expected,
                               const LogHead& head);
    PostgresPool pool_;
};

}  // namespace hushbox::services
