#pragma once
// The witness's audit of a log's new entries: each leaf is read by the same rules the directory
// registers by, its address and its ratchet key must be held by no earlier leaf, and the leaves
// must hash to the log's tiles and rebuild exactly the checkpoint's root.
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "services/witness/core/checkpoint_text.hpp"
#include "services/witness/core/log_source.hpp"
#include "services/witness/core/witness_store.hpp"

namespace hushbox::services {

struct AuditedLog {
    std::string origin;
    std::string mail_domain;  // the origin without "/directory"
};

struct AuditOutcome {
    TreeEdge tree;  // grown by every new entry
    std::vector<AuditedEntry> entries;  // the new entries
    std::optional<Evidence> evidence;  // the first rule broken, if any
};

// Reads the leaves from `from.size()` to the checkpoint's size, tile by tile until `stopping`.
// An error (the log unreachable, its answers misshapen, entries that do not hash to its own
// tiles, the store failing, a stop) proves nothing against the log: the caller tries again later.
Result<AuditOutcome> audit_entries(const TreeEdge& from, const CheckpointText& checkpoint, const std::string& note,
                                   LogSource& source, WitnessStore& store, const AuditedLog& log,
                                   const std::atomic<bool>& stopping);

}  // namespace hushbox::services
