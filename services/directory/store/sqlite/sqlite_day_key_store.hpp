#pragma once
// Day keys in the directory's SQLite file, on a connection of their own so an upload's
// transaction never mixes with the log's.
#include <filesystem>
#include <memory>
#include <mutex>

#include "services/common/sqlite.hpp"
#include "services/directory/core/day_key_store.hpp"

namespace hushbox::services {

class SqliteDayKeyStore final : public DayKeyStore {
public:
    // The file's schema is already brought up to date by the directory's store.
    static Result<std::unique_ptr<SqliteDayKeyStore>> open(const std::filesystem::path& file);

    Result<DayKeyUploadOutcome> upload(const std::vector<DayKey>& keys, std::int64_t today) override;
    Result<std::optional<DayKey>> find(const std::string& address, std::int64_t day) override;
    Result<void> forget_before(std::int64_t first_kept) override;

private:
    explicit SqliteDayKeyStore(std::unique_ptr<SqliteDatabase> db) : db_(std::move(db)) {}
    std::mutex mutex_;  // one transaction at a time on the connection
    std::unique_ptr<SqliteDatabase> db_;
};

}  // namespace hushbox::services
