/*
 * Builds checkpoint text for tree heads and signs it as a signed note. CheckpointSigner::note
 * takes its note from signed_note, which reuses a kept one or signs afresh, and appends the
 * cosignatures afterwards, so they never enter the kept copy. The kept notes are guarded by the
 * mutex.
 */
#include "services/directory/core/checkpoint.hpp"

#include <algorithm>

#include "services/common/signed_note.hpp"

namespace hushbox::services {

std::string checkpoint_origin(std::string_view mail_domain) { return std::string(mail_domain) + "/directory"; }

// The origin, the tree size in decimal and the root in standard Base64, each on a line of its
// own; no extension lines.
std::string checkpoint_body(std::string_view origin, const TreeHead& head) {
    return std::string(origin) + "\n" + std::to_string(head.tree_size) + "\n" + to_base64(as_view(head.root_hash)) + "\n";
}

std::string Checkpoint::note() const {
    std::string out = body + "\n";
    for (const std::string& line : signature_lines) out += line;
    return out;
}

// The ID is computed from the members, not the moved-from arguments, which relies on their
// declaration order: origin_, key_, key_id_.
CheckpointSigner::CheckpointSigner(std::string origin, Ed25519SigningKey key)
    : origin_(std::move(origin)),
      key_(std::move(key)),
      key_id_(note_key_id(origin_, NoteSignatureType::ed25519, key_.public_key())) {}

std::string CheckpointSigner::note(const TreeHead& head, const std::vector<std::string>& cosignatures) {
    std::string note = signed_note(head);
    for (const std::string& line : cosignatures) note += line + "\n";
    return note;
}

std::string CheckpointSigner::signed_note(const TreeHead& head) {
    std::lock_guard guard(mutex_);
    auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Signed& kept) {
        return kept.head.tree_size == head.tree_size && kept.head.root_hash == head.root_hash;
    });
    if (found != kept_.end()) {
        // Moves the hit to the back: A B C with A found becomes B C A.
        std::rotate(found, found + 1, kept_.end());
        return kept_.back().note;
    }
    Checkpoint checkpoint{checkpoint_body(origin_, head), {}};
    const Ed25519Signature signature = key_.sign(checkpoint.body);
    checkpoint.signature_lines.push_back(note_signature_line(
        origin_, key_id_, {reinterpret_cast<const char*>(signature.data()), signature.size()}));
    // With eight kept, the front one, least recently used, makes room.
    if (kept_.size() == kKept) kept_.erase(kept_.begin());
    kept_.push_back({head, checkpoint.note()});
    return kept_.back().note;
}

}  // namespace hushbox::services
