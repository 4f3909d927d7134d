#pragma once
// What a witness keeps when a log breaks one of its rules: the rule, a text naming it with the
// address and leaf indexes, the signed checkpoint it refused, and the offending leaves.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace hushbox::services {

// One audited leaf of the log.
struct AuditedEntry {
    std::uint64_t index = 0;
    std::string address;
    std::string ratchet_key;
    std::string leaf;  // its bytes as the log serves them
};

enum class AuditRule { invalid_leaf, address_taken, ratchet_key_taken, root_not_rebuilt };
// "invalid leaf", "duplicate address", "duplicate ratchet key", "entries do not rebuild the root".
std::string_view rule_name(AuditRule rule);

// Why the witness will not cosign this log from `refused_size` on.
struct Evidence {
    AuditRule rule = AuditRule::invalid_leaf;
    std::string text;
    std::uint64_t refused_size = 0;
    std::string checkpoint_note;  // the signed checkpoint, as submitted
    std::vector<AuditedEntry> entries;  // the offending ones (for a duplicate, the earlier first)
};

// {"origin","rule","text","treeSize","checkpoint","entries":[{"index","leaf": Base64}]}
nlohmann::json evidence_json(std::string_view origin, const Evidence& evidence);
// The evidence a store kept as evidence_json; nothing for another document.
std::optional<Evidence> evidence_from_json(const nlohmann::json& document);

}  // namespace hushbox::services
