#pragma once
// The relay's PostgreSQL schema, shared by its mailbox store and its challenge keys.
#include <string>

#include "base/result.hpp"
#include "services/common/postgres.hpp"

namespace hushbox::services {

inline constexpr char kRelaySchema[] = "hushbox_relay";

// Brings the schema to this build's version (made on first use); every instance runs it at start.
Result<void> migrate_relay_schema(PostgresConnection& db);

}  // namespace hushbox::services
