/*
 * Turns the evidence against a log into JSON and back. The rule is stored by its name, so
 * rule_name serves both as text for people and as the stored key that evidence_from_json looks up
 * among kRules.
 */
#include "services/witness/core/evidence.hpp"

#include <array>

#include "services/common/bytes.hpp"

namespace hushbox::services {
namespace {

// The rules that can be read back. A rule missing here would still be written, but its evidence
// would then read as nothing.
constexpr std::array kRules = {AuditRule::invalid_leaf, AuditRule::address_taken, AuditRule::ratchet_key_taken,
                               AuditRule::root_not_rebuilt};

}  // namespace

// Changing one of these names makes evidence stored under the old name unreadable.
std::string_view rule_name(AuditRule rule) {
    switch (rule) {
        case AuditRule::invalid_leaf: return "invalid leaf";
        case AuditRule::address_taken: return "duplicate address";
        case AuditRule::ratchet_key_taken: return "duplicate ratchet key";
        case AuditRule::root_not_rebuilt: return "entries do not rebuild the root";
    }
    return "unknown rule";
}

nlohmann::json evidence_json(std::string_view origin, const Evidence& evidence) {
    nlohmann::json entries = nlohmann::json::array();
    for (const AuditedEntry& entry : evidence.entries) {
        // Leaves are raw bytes and JSON strings must be UTF-8, so they are written as Base64. An
        // entry's address and ratchet key are not written.
        entries.push_back({{"index", entry.index}, {"leaf", to_base64(entry.leaf)}});
    }
    return {{"origin", origin},
            {"rule", rule_name(evidence.rule)},
            {"text", evidence.text},
            {"treeSize", evidence.refused_size},
            {"checkpoint", evidence.checkpoint_note},
            {"entries", entries}};
}

std::optional<Evidence> evidence_from_json(const nlohmann::json& document) {
    // A missing field or one of the wrong type throws inside the library; the catch below turns
    // that into nothing, like an unknown rule or bad Base64.
    try {
        Evidence evidence;
        const std::string rule = document.at("rule").get<std::string>();
        const auto known = std::find_if(kRules.begin(), kRules.end(),
                                        [&](AuditRule known_rule) { return rule_name(known_rule) == rule; });
        if (known == kRules.end()) return std::nullopt;
        evidence.rule = *known;
        evidence.text = document.at("text").get<std::string>();
        evidence.refused_size = document.at("treeSize").get<std::uint64_t>();
        evidence.checkpoint_note = document.at("checkpoint").get<std::string>();
        for (const auto& entry : document.at("entries")) {
            std::optional<std::string> leaf = from_base64(entry.at("leaf").get<std::string>());
            if (!leaf) return std::nullopt;
            // Address and ratchet key stay empty in an entry read back.
            evidence.entries.push_back({entry.at("index").get<std::uint64_t>(), {}, {}, std::move(*leaf)});
        }
        return evidence;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace hushbox::services
