/*
 * Reads the text of a checkpoint strictly: three required lines are cut off first, any extension
 * lines are checked for form, and then the size and root are decoded. Extension lines are not kept
 * in the result.
 */
#include "services/witness/core/checkpoint_text.hpp"

#include <algorithm>
#include <limits>

namespace hushbox::services {

std::optional<std::uint64_t> read_decimal_size(std::string_view text) {
    constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
    // Nineteen digits at most stay below 2^64, so the sum below cannot overflow before it is
    // compared with kLargest. "0" passes, while "042" is refused, which leaves each size one
    // spelling.
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > kLargest) return std::nullopt;
    return value;
}

std::optional<CheckpointText> read_checkpoint_text(std::string_view body) {
    std::string_view lines[3];
    std::string_view rest = body;
    for (std::string_view& line : lines) {
        const std::size_t end = rest.find('\n');
        // An end of 0 is an empty line, refused like a missing newline.
        if (end == std::string_view::npos || end == 0) return std::nullopt;
        line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
    }
    // Extension lines: each non-empty and ended by a newline.
    for (std::size_t at = 0; at < rest.size();) {
        const std::size_t end = rest.find('\n', at);
        if (end == std::string_view::npos || end == at) return std::nullopt;
        at = end + 1;
    }
    const std::optional<std::uint64_t> size = read_decimal_size(lines[1]);
    const std::optional<std::string> root = from_base64(lines[2]);
    // The root must have exactly the size of a Digest, which is also what keeps the copy below
    // within bounds.
    if (!size || !root || root->size() != Digest{}.size()) return std::nullopt;
    CheckpointText checkpoint{std::string(lines[0]), *size, {}};
    std::copy(root->begin(), root->end(), checkpoint.root.begin());
    return checkpoint;
}

}  // namespace hushbox::services
