#pragma once
// Where the relay's data lives decides both of its stores: one instance on a SQLite file keeps
// its mailboxes there and its challenge keys in memory; instances sharing a PostgreSQL database
// keep both there, so any of them answers for any mailbox.
#include <chrono>
#include <cstddef>
#include <memory>

#include "base/result.hpp"
#include "services/common/database_location.hpp"
#include "services/relay/core/mailbox_store.hpp"
#include "services/relay/core/relay_keys.hpp"

namespace hushbox::services {

struct RelayStoreSettings {
    StoreLimits limits;
    std::size_t mailbox_connections;  // bound on the PostgreSQL connections of the mailboxes
    std::chrono::seconds key_period;
    std::size_t key_connections;  // bound on the PostgreSQL connections of the challenge keys
};

// The mailboxes and the challenge keys, from one location.
class RelayStore {
public:
    RelayStore(std::unique_ptr<MailboxStore> mailboxes, std::unique_ptr<RelayKeys> keys)
        : mailboxes_(std::move(mailboxes)), keys_(std::move(keys)) {}
    MailboxStore& mailboxes() { return *mailboxes_; }
    RelayKeys& keys() { return *keys_; }

private:
    std::unique_ptr<MailboxStore> mailboxes_;
    std::unique_ptr<RelayKeys> keys_;
};

// Opens the mailboxes (bringing their schema up to date) and the challenge keys.
Result<std::unique_ptr<RelayStore>> open_store(const DatabaseLocation& location, const RelayStoreSettings& settings);

}  // namespace hushbox::services
