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

#include "services/common/ed25519.hpp"
#include "services/directory/core/tree_head.hpp"

namespace hushbox::services {

// The log's name in its checkpoints and the key name of its signature: "<mail domain>/directory".
std::string checkpoint_origin(std::string_view mail_domain);

// tlog-checkpoint "Note text": what the directory signs and the witnesses cosign.
std::string checkpoint_body(std::string_view origin, const TreeHead& head);

// One checkpoint: its body and its signature lines, the directory's first. Witnesses'
// cosignatures are further lines after it.
struct Checkpoint {
    std::string body;
    std::vector<std::string> signature_lines;
    // signed-note "Format": the body, an empty line, then every signature line.
    std::string note() const;
};

// Signs the checkpoints of one log and keeps the last few, so the heads that are served again
// and again (the newest, the newest witnessed one, the one being submitted to witnesses) are
// each signed once. Ed25519 is deterministic: every instance with the same key publishes the
// same bytes for the same tree.
class CheckpointSigner {
public:
    CheckpointSigner(std::string origin, Ed25519SigningKey key);

    const std::string& origin() const { return origin_; }
    // The note of the tree of this size and root, signed by the directory, then each of the
    // cosignature lines (without their newlines) after its signature.
    std::string note(const TreeHead& head, const std::vector<std::string>& cosignatures = {});

private:
    std::string signed_note(const TreeHead& head);

    struct Signed {
        TreeHead head;
        std::string note;
    };
    static constexpr std::size_t kKept = 8;

    const std::string origin_;
    const Ed25519SigningKey key_;
    const std::array<std::uint8_t, 4> key_id_;  // signed-note's ID of this key under the origin's name
    std::mutex mutex_;
    std::vector<Signed> kept_;  // at most kKept, the most recently used last
};

}  // namespace hushbox::services
