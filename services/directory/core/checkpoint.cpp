#include "services/directory/core/checkpoint.hpp"

#include <algorithm>

namespace hushbox::services {
namespace {

using NoteKeyId = std::array<std::uint8_t, 4>;

// signed-note "Signatures" for Ed25519 (signature type 0x01): the first 4 bytes of
// SHA-256(key name || 0x0A || 0x01 || public key).
NoteKeyId ed25519_note_key_id(std::string_view key_name, const Ed25519PublicKey& public_key) {
    std::string input(key_name);
    input.push_back('\n');
    input.push_back('\x01');
    input.append(reinterpret_cast<const char*>(public_key.data()), public_key.size());
    const Digest digest = sha256(input);
    NoteKeyId id{};
    std::copy_n(digest.begin(), id.size(), id.begin());
    return id;
}

// signed-note "Signatures": "— <key name> <Base64(key ID || signature)>" and a newline.
std::string note_signature_line(std::string_view key_name, const NoteKeyId& key_id, std::string_view signature) {
    std::string blob(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    blob.append(signature);
    return "\u2014 " + std::string(key_name) + " " + to_base64(blob) + "\n";
}

}  // namespace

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

CheckpointSigner::CheckpointSigner(std::string origin, Ed25519SigningKey key)
    : origin_(std::move(origin)), key_(std::move(key)), key_id_(ed25519_note_key_id(origin_, key_.public_key())) {}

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
        std::rotate(found, found + 1, kept_.end());
        return kept_.back().note;
    }
    Checkpoint checkpoint{checkpoint_body(origin_, head), {}};
    const Ed25519Signature signature = key_.sign(checkpoint.body);
    checkpoint.signature_lines.push_back(note_signature_line(
        origin_, key_id_, {reinterpret_cast<const char*>(signature.data()), signature.size()}));
    if (kept_.size() == kKept) kept_.erase(kept_.begin());
    kept_.push_back({head, checkpoint.note()});
    return kept_.back().note;
}

}  // namespace hushbox::services
