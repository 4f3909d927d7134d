#pragma once
// Challenge keys shared by every relay instance on one PostgreSQL database (table relay_keys).
// The period is the wall-clock unix time divided by the key period, the same number on every
// instance; the first instance that needs a period's key stores a fresh pair and every other
// reads that one, so a challenge taken from any instance opens polls and deletions through all.
// Keys older than the previous period are refused and deleted.
// A key never changes once stored, so each instance keeps the current and the previous period's
// pairs in memory: the database is read once per period, not for every request.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "services/common/postgres.hpp"
#include "services/relay/core/relay_keys.hpp"

namespace hushbox::services {

class PostgresRelayKeys final : public RelayKeys {
public:
    static Result<std::unique_ptr<RelayKeys>> open(const std::string& uri, std::chrono::seconds period,
                                                   std::size_t connections);

    Result<std::string> current() override;
    Result<std::optional<X25519Key>> private_for(const std::string& public_hex) override;
    Result<void> forget_expired() override;

private:
    PostgresRelayKeys(const std::string& uri, std::chrono::seconds period, std::size_t connections);
    std::int64_t period_now() const;
    // Brings the pairs of `period` and of the one before into memory, storing a fresh pair for
    // `period` when no instance has yet; nothing is read while `period` stays the same.
    Result<void> load_locked(std::int64_t period);

    const std::chrono::seconds period_;
    PostgresPool pool_;
    std::mutex mutex_;
    std::int64_t loaded_period_ = -1;
    RelayKeyPair current_;
    std::optional<RelayKeyPair> previous_;  // absent when no instance made a key in that period
};

}  // namespace hushbox::services
