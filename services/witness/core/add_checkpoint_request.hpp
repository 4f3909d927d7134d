#pragma once
// The body of tlog-witness §add-checkpoint: "old <size>", up to 63 consistency proof lines,
// an empty line, then the signed checkpoint note.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "services/common/bytes.hpp"
#include "services/common/signed_note.hpp"
#include "services/witness/core/checkpoint_text.hpp"

namespace hushbox::services {

inline constexpr std::size_t max_consistency_proof_lines = 63;
// The old size line, a full proof (44 Base64 characters and a newline a line), the empty line
// and the largest note read.
inline constexpr std::size_t max_add_checkpoint_bytes = 32 + max_consistency_proof_lines * 45 + 1 + max_note_bytes;

struct AddCheckpointRequest {
    std::uint64_t old_size = 0;
    std::vector<Digest> proof;
    SignedNote note;
    CheckpointText checkpoint;
};

// Nothing for a body that is not that form (a 400 answer).
std::optional<AddCheckpointRequest> read_add_checkpoint_request(std::string_view body);

}  // namespace hushbox::services
