#pragma once
// Moving a directory's log from its SQLite file to PostgreSQL. Clients pin the log (signed
// heads, consistency proofs), so the move carries it exactly: every entry at its leaf, every
// recorded tree head and the newest signed head; a fresh log would look like a fork to them.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "services/common/ed25519.hpp"

namespace hushbox::services {

struct LogCopied {
    std::uint64_t entries = 0;
    std::uint64_t heads = 0;
};

// Checks the SQLite log as a directory does at start (the file is only read), writes it to
// the PostgreSQL log in one transaction (refused unless that log is empty), then opens the
// PostgreSQL log as an instance does and expects it to publish the same signed head.
Result<LogCopied> copy_log(const std::filesystem::path& sqlite_file, const std::string& postgres_uri,
                           const Ed25519SigningKey& key);

}  // namespace hushbox::services
