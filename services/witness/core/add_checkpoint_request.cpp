/*
 * Parses an add-checkpoint body from front to back, consuming it line by line: the old size, the
 * proof hashes up to an empty line, then the rest as a signed note whose own text is read as a
 * checkpoint. The first part that does not fit ends the parse with nothing, so a caller never sees
 * a half-filled request.
 */
#include "services/witness/core/add_checkpoint_request.hpp"

#include <algorithm>

namespace hushbox::services {

std::optional<AddCheckpointRequest> read_add_checkpoint_request(std::string_view body) {
    if (body.size() > max_add_checkpoint_bytes) return std::nullopt;
    // Cuts the next line off `body` and returns it without its newline. A last line without a
    // newline counts as missing.
    const auto next_line = [&body]() -> std::optional<std::string_view> {
        const std::size_t end = body.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = body.substr(0, end);
        body.remove_prefix(end + 1);
        return line;
    };
    AddCheckpointRequest request;
    const std::optional<std::string_view> old_line = next_line();
    if (!old_line || !old_line->starts_with("old ")) return std::nullopt;
    const std::optional<std::uint64_t> old_size = read_decimal_size(old_line->substr(4));
    if (!old_size) return std::nullopt;
    request.old_size = *old_size;
    for (;;) {
        const std::optional<std::string_view> line = next_line();
        if (!line) return std::nullopt;
        if (line->empty()) break;
        const std::optional<std::string> hash = from_base64(*line);
        // The count is tested before the push, so 63 hashes are accepted and a 64th is refused.
        if (!hash || hash->size() != Digest{}.size() || request.proof.size() == max_consistency_proof_lines) {
            return std::nullopt;
        }
        Digest digest{};
        std::copy(hash->begin(), hash->end(), digest.begin());
        request.proof.push_back(digest);
    }
    // The lines read so far have been removed, so `body` now begins at the note.
    std::optional<SignedNote> note = read_signed_note(body);
    if (!note) return std::nullopt;
    std::optional<CheckpointText> checkpoint = read_checkpoint_text(note->body);
    if (!checkpoint) return std::nullopt;
    request.note = std::move(*note);
    request.checkpoint = std::move(*checkpoint);
    return request;
}

}  // namespace hushbox::services
