#pragma once
// Day keys in the shared PostgreSQL database, so every instance answers the same.
#include <string>

#include "services/common/postgres.hpp"
#include "services/directory/core/day_key_store.hpp"

namespace hushbox::services {

class PostgresDayKeyStore final : public DayKeyStore {
public:
    // The schema is already brought up to date by the directory's store.
    explicit PostgresDayKeyStore(const std::string& uri);

    Result<DayKeyUploadOutcome> upload(const std::vector<DayKey>& keys, std::int64_t today) override;
    Result<std::optional<DayKey>> find(const std::string& address, std::int64_t day) override;
    Result<void> forget_before(std::int64_t first_kept) override;

private:
    PostgresPool pool_;
};

}  // namespace hushbox::services
