#pragma once
// The witnesses whose cosignatures (C2SP tlog-cosignature) a head needs before the directory
// serves it, and how many distinct ones must have cosigned it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "services/common/ed25519.hpp"

namespace hushbox::services {

struct Witness {
    std::string name;  // its key name in notes
    std::string url;   // its base URL: http or https, submissions go to url + "/add-checkpoint"
    Ed25519PublicKey public_key{};
};

struct WitnessPolicy {
    std::string log_origin;  // the checkpoints' origin line, whose bodies the witnesses cosign
    std::vector<Witness> witnesses;
    std::size_t quorum = 0;
};

// "--witness NAME=URL=PUBLICKEYHEX": a note key name (no spaces, no "+"), an http or https URL
// and a valid Ed25519 point of no small order in 64 lower-case hex digits.
Result<Witness> parse_witness_option(std::string_view text);

// Every --witness value, names distinct, and a quorum from 1 to their number.
Result<WitnessPolicy> witness_policy(std::string log_origin, const std::vector<std::string>& options,
                                     std::uint64_t quorum);

// Which configured witness the signature line (without its newline) is a valid cosignature/v1
// of, over the checkpoint body: its name, its key ID and its signature; nothing for any other line.
std::optional<std::size_t> cosigning_witness(const WitnessPolicy& policy, std::string_view line,
                                             std::string_view checkpoint_body);

}  // namespace hushbox::services
