/*
 * Turns the witness options into a checked policy and later decides which configured witness, if
 * any, a cosignature line comes from. witness_policy sends each option through
 * parse_witness_option and stops at the first error, so a policy it returns holds only names, URLs
 * and keys that passed. cosigning_witness reads such a policy without changing it and answers with
 * an index into its witnesses; counting distinct indexes against the quorum is left to the caller.
 */
#include "services/directory/core/witness_policy.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "services/common/bytes.hpp"
#include "services/common/cosignature.hpp"
#include "services/common/public_keys.hpp"

namespace hushbox::services {
namespace {

// A cosignature stamped further ahead of this clock than this is not kept: clients refuse
// such a head as from the future.
constexpr std::uint64_t kFutureSlackSeconds = 300;

// signed-note "Signatures": a key name is non-empty and holds no space and no "+".
bool is_note_key_name(std::string_view name) {
    if (name.empty() || name.size() > 256) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // The cast matters where char is signed: a byte from 0x80 up would be negative there,
        // count as below 0x20, and get names in UTF-8 refused.
        return c == ' ' || c == '+' || c == '\n' || c == '\t' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

// Scheme, then a host, optionally a port and a path; nothing that would change the request line.
bool is_base_url(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else if (url.starts_with("https://")) {
        rest = url.substr(8);
    } else {
        return false;
    }
    if (rest.empty() || rest.front() == '/' || rest.front() == ':' || url.size() > 2048) return false;
    // A list of allowed characters: a query, a fragment, user info, percent escapes, spaces and
    // line breaks are all refused because their characters are not on it.
    return std::all_of(rest.begin(), rest.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_' || c == ':' || c == '/' || c == '[' || c == ']' || c == '~';
    });
}

std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace

Result<Witness> parse_witness_option(std::string_view text) {
    const std::string shown = "--witness " + std::string(text.substr(0, 200));
    // The name ends at the first "=" and the key starts after the last, so "a=b=c=d" gives name
    // "a", URL "b=c" and key "d". An "=" left inside the URL is then refused by is_base_url. With
    // a single "=" both searches find the same position.
    const auto first = text.find('=');
    const auto last = text.rfind('=');
    if (first == std::string_view::npos || first == last) return error(shown + ": must be NAME=URL=PUBLICKEYHEX");
    Witness witness;
    witness.name = text.substr(0, first);
    witness.url = text.substr(first + 1, last - first - 1);
    const std::string_view key = text.substr(last + 1);
    if (!is_note_key_name(witness.name)) return error(shown + ": the name must be a note key name (no spaces, no +)");
    while (witness.url.ends_with('/')) witness.url.pop_back();
    if (!is_base_url(witness.url)) return error(shown + ": the URL must be an http or https URL");
    if (!is_lower_hex(key, 64)) return error(shown + ": the public key must be 64 lower-case hex digits");
    const std::string key_bytes = from_lower_hex(key);
    // Under a key of small order one signature can hold for many messages, so a cosignature by it
    // would vouch for nothing.
    if (!decodes_as_ed25519_point(key_bytes) || is_small_order_ed25519(key_bytes)) {
        return error(shown + ": the public key is not a usable Ed25519 key");
    }
    std::copy(key_bytes.begin(), key_bytes.end(), witness.public_key.begin());
    return witness;
}

Result<WitnessPolicy> witness_policy(std::string log_origin, const std::vector<std::string>& options,
                                     std::uint64_t quorum) {
    WitnessPolicy policy{std::move(log_origin), {}, 0};
    std::set<std::string> names;
    for (const std::string& option : options) {
        auto witness = parse_witness_option(option);
        if (!witness) return error(witness.error());
        // insert reports false when the name is already in the set, which catches a repeat
        // wherever it stands in the list.
        if (!names.insert(witness->name).second) return error("--witness " + witness->name + " is given twice");
        policy.witnesses.push_back(std::move(*witness));
    }
    // Can only be checked once the options are counted. With no witnesses the range is empty, so
    // every quorum is refused.
    if (quorum < 1 || quorum > policy.witnesses.size()) {
        return error("--witness-quorum must be a number from 1 to the number of witnesses (" +
                     std::to_string(policy.witnesses.size()) + ")");
    }
    policy.quorum = quorum;
    return policy;
}

std::optional<std::size_t> cosigning_witness(const WitnessPolicy& policy, std::string_view line,
                                             std::string_view checkpoint_body) {
    auto cosignature = read_cosignature_line(line);
    // Only stamps too far ahead are dropped here; an old timestamp is no reason to refuse. At
    // clock 1000 a stamp of 1300 passes and 1301 does not.
    if (!cosignature || cosignature->timestamp > now_seconds() + kFutureSlackSeconds) return std::nullopt;
    for (std::size_t i = 0; i < policy.witnesses.size(); ++i) {
        const Witness& witness = policy.witnesses[i];
        if (cosignature->name != witness.name) continue;
        // Comparing key IDs first avoids a signature check for a line made with another key under
        // the same name.
        if (cosignature->key_id != cosignature_key_id(witness.name, witness.public_key)) continue;
        if (cosignature_verifies(*cosignature, checkpoint_body, witness.name, witness.public_key)) return i;
    }
    return std::nullopt;
}

}  // namespace hushbox::services
