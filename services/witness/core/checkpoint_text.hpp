#pragma once
// A checkpoint's text (C2SP tlog-checkpoint §Note text): the origin line, the tree size and the
// root hash, then optional extension lines, which a witness cosigns but makes no claim about.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/common/bytes.hpp"

namespace hushbox::services {

struct CheckpointText {
    std::string origin;
    std::uint64_t size = 0;
    Digest root{};
};

// Nothing unless the text is that form: a non-empty origin, the size in decimal without leading
// zeros (at most 2^63 - 1), the root as standard Base64 of 32 bytes, every line non-empty.
std::optional<CheckpointText> read_checkpoint_text(std::string_view body);

// A size in decimal without leading zeros ("0" for zero), at most 2^63 - 1.
std::optional<std::uint64_t> read_decimal_size(std::string_view text);

}  // namespace hushbox::services
