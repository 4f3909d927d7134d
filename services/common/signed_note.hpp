#pragma once
// Signed notes (C2SP signed-note) as both sides of a log's checkpoints read them: the directory,
// which signs and collects, and the witness, which checks the directory's signature before it
// cosigns. Every note comes from the network, so reading it is bounded in size and lines.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/common/ed25519.hpp"

namespace hushbox::services {

// signed-note §Format asks verifiers to bound a note and to accept at least 16 signatures.
inline constexpr std::size_t max_note_bytes = 16 * 1024;
inline constexpr std::size_t max_note_signatures = 32;
inline constexpr std::size_t max_note_key_name_bytes = 256;

using NoteKeyId = std::array<std::uint8_t, 4>;

// signed-note §Signatures, signature type bytes.
enum class NoteSignatureType : std::uint8_t { ed25519 = 0x01, cosignature_v1 = 0x04 };

// SHA-256(key name || 0x0A || type || public key)[:4].
NoteKeyId note_key_id(std::string_view key_name, NoteSignatureType type, const Ed25519PublicKey& public_key);

// signed-note §Format: non-empty (and here at most max_note_key_name_bytes), no Unicode space
// and no '+'.
bool is_note_key_name(std::string_view name);

// A note split at its last empty line: the text (with its final newline) and each signature line
// (with its newline).
struct SignedNote {
    std::string body;
    std::vector<std::string> signature_lines;
    std::string text() const;
};

// The note if it is valid UTF-8 without control characters other than newline, within the
// bounds above, and has a non-empty text and one or more well-formed signature lines.
std::optional<SignedNote> read_signed_note(std::string_view text);

// One signature line: "— <key name> <Base64(key ID || signature)>", its newline optional.
struct NoteSignature {
    std::string key_name;
    NoteKeyId key_id{};
    std::string signature;  // the bytes after the key ID
};
std::optional<NoteSignature> read_note_signature_line(std::string_view line);

// "— <key name> <Base64(key ID || signature)>\n".
std::string note_signature_line(std::string_view key_name, const NoteKeyId& key_id, std::string_view signature);

// How a note stands with one Ed25519 key (signed-note §Signatures): lines of other names or IDs
// are ignored; every line of this key must verify and at least one must be there.
enum class NoteKeyVerdict { signed_by_key, not_signed_by_key, bad_signature_by_key };
NoteKeyVerdict check_ed25519_note_signature(const SignedNote& note, std::string_view key_name,
                                            const Ed25519PublicKey& public_key);

}  // namespace hushbox::services
