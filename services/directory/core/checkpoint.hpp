#pragma once
// The directory's tree heads as checkpoints (C2SP tlog-checkpoint) in signed notes (C2SP
// signed-note), so that anyone who knows only those public formats can check a head: tools,
// mirrors and witnesses that never read the JSON heads.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "services/directory/core/ed25519.hpp"
#include "services/directory/core/tree_head.hpp"

namespace hushbox::services {

using NoteKeyId = std::array<std::uint8_t, 4>;

// The log's name in its checkpoints and the key name of its signature: "<mail domain>/directory".
std::string checkpoint_origin(std::string_view mail_domain);

// tlog-checkpoint "Note text": the origin, the tree size in decimal and the root in standard
// Base64, each on a line of its own; no extension lines.
std::string checkpoint_body(std::string_view origin, const TreeHead& head);

// signed-note "Signatures" for Ed25519 (signature type 0x01): the first 4 bytes of
// SHA-256(key name || 0x0A || 0x01 || public key).
NoteKeyId ed25519_note_key_id(std::string_view key_name, const Ed25519PublicKey& public_key);

// signed-note "Signatures": "— <key name> <Base64(key ID || signature)>" and a newline.
std::string note_signature_line(std::string_view key_name, const NoteKeyId& key_id, std::string_view signature);

// One checkpoint: its body and its signature lines, the directory's first. Witnesses'
// cosignatures are further lines after it.
struct Checkpoint {
    std::string body;
    std::vector<std::string> signature_lines;
    // signed-note "Format": the body, an empty line, then every signature line.
    std::string note() const;
};

// Signs the checkpoints of one log and keeps the newest, so a head that is served again and
// again (its JSON form, its entries' proofs) is signed once. Ed25519 is deterministic: every
// instance with the same key publishes the same bytes for the same tree.
class CheckpointSigner {
public:
    CheckpointSigner(std::string origin, Ed25519SigningKey key);

    // The note of the tree of this size and root.
    std::string note(const TreeHead& head);
    const std::string& origin() const { return origin_; }

private:
    const std::string origin_;
    const Ed25519SigningKey key_;
    const NoteKeyId key_id_;
    std::mutex mutex_;
    TreeHead newest_head_;
    std::string newest_note_;  // empty until the first note
};

}  // namespace hushbox::services
