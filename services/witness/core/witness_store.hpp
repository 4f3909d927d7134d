#pragma once
// What a witness keeps of each log: the newest checkpoint it cosigned, the tree it has audited
// with every entry's address and ratchet key, and the evidence of the first rule the log broke.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "services/common/bytes.hpp"
#include "services/witness/core/evidence.hpp"
#include "services/witness/core/merkle_proofs.hpp"

namespace hushbox::services {

struct LogHead {
    std::uint64_t size = 0;
    Digest root{};
};

struct LogRecord {
    LogHead cosigned;  // size 0 and the empty tree's root until the first cosignature
    TreeEdge audited;
    std::optional<Evidence> evidence;
};

// The cosigned head to move from `expected` to `head`.
struct CosignedMove {
    LogHead expected;
    LogHead head;
};

enum class AuditExtension {
    extended,        // the entries and their tree kept, and the cosigned head moved when asked
    audit_moved,     // the audited size was no longer the one extended from: nothing changed
    cosigned_moved,  // the entries and their tree kept; the cosigned head was no longer `expected`
};

class WitnessStore {
public:
    virtual ~WitnessStore() = default;
    // The log's record, made empty on first use.
    virtual Result<LogRecord> log(std::string_view origin) = 0;
    // Moves the cosigned head from `expected` to `head` in one step; false (and nothing changed)
    // when it was no longer `expected`.
    virtual Result<bool> replace_cosigned(std::string_view origin, const LogHead& expected, const LogHead& head) = 0;
    // The audited entry holding the address, or the ratchet key.
    virtual Result<std::optional<AuditedEntry>> entry_with_address(std::string_view origin,
                                                                  std::string_view address) = 0;
    virtual Result<std::optional<AuditedEntry>> entry_with_ratchet_key(std::string_view origin,
                                                                      std::string_view ratchet_key) = 0;
    // Adds the entries and the tree they grow to if the audited size is still `from_size`, and
    // with `cosign` moves the cosigned head as replace_cosigned does, all in one durable write:
    // what a witness audited and cosigns is kept before it answers, with one sync.
    virtual Result<AuditExtension> extend_audit(std::string_view origin, std::uint64_t from_size, const TreeEdge& tree,
                                                const std::vector<AuditedEntry>& entries,
                                                const std::optional<CosignedMove>& cosign) = 0;
    // Keeps the evidence unless the log already has some (the first refusal stands).
    virtual Result<void> keep_evidence(std::string_view origin, const Evidence& evidence) = 0;
    // Every log's evidence, as origin and evidence.
    virtual Result<std::vector<std::pair<std::string, Evidence>>> all_evidence() = 0;
};

}  // namespace hushbox::services
