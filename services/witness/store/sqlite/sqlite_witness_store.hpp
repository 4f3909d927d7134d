/*
 * Declares a witness store that owns one database connection and lets one thread at a time use it.
 * Public operations take the lock, directly or through a helper, and private helpers differ in
 * whether they take it themselves. That split must be kept, since the mutex is not recursive.
 */
#pragma once
// The witness's state in one SQLite file, for a single instance.
#include <filesystem>
#include <memory>
#include <mutex>

#include "services/common/sqlite.hpp"
#include "services/witness/core/witness_store.hpp"

namespace hushbox::services {

class SqliteWitnessStore : public WitnessStore {
public:
    // Prepares the folder, opens the file and migrates it before building the store; the
    // constructor does none of this.
    static Result<std::unique_ptr<WitnessStore>> open(const std::filesystem::path& file);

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
    explicit SqliteWitnessStore(std::unique_ptr<SqliteDatabase> db) : db_(std::move(db)) {}
    // Takes mutex_ itself, so it must not be called with the lock held.
    Result<std::optional<AuditedEntry>> entry_where(const std::string& column, std::string_view origin,
                                                    std::string_view value);
    // True if the stored head matched expected and was replaced.
    Result<bool> move_cosigned(std::string_view origin, const LogHead& expected, const LogHead& head);  // under mutex_
    std::mutex mutex_;  // one connection, one statement at a time
    // Owned by the store, and used only while mutex_ is held once the store is built.
    std::unique_ptr<SqliteDatabase> db_;
};

}  // namespace hushbox::services
