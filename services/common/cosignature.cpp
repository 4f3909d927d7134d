/*
 * Builds, parses and verifies the signature line that binds a checkpoint body to a time. The
 * line's payload is an 8-byte timestamp followed by the Ed25519 signature, while the note helpers
 * handle the name, key ID and text form around it. Verification rebuilds the signed message from
 * the parsed timestamp, so writer and reader must agree on both byte order and message text.
 * Parsing alone proves nothing about who signed.
 */
#include "services/common/cosignature.hpp"

#include <algorithm>
#include <limits>

#include "services/common/signed_note.hpp"

namespace hushbox::services {
namespace {

constexpr std::size_t kTimestampBytes = 8;
constexpr std::uint64_t kLatestTimestamp = std::numeric_limits<std::int64_t>::max();

}  // namespace

std::array<std::uint8_t, 4> cosignature_key_id(std::string_view name, const Ed25519PublicKey& key) {
    return note_key_id(name, NoteSignatureType::cosignature_v1, key);
}

// The time is part of the signed text, so changing it in the line invalidates the signature. The
// body is appended byte for byte, with no newline added.
std::string cosignature_message(std::string_view checkpoint_body, std::uint64_t timestamp) {
    return "cosignature/v1\ntime " + std::to_string(timestamp) + "\n" + std::string(checkpoint_body);
}

std::string cosignature_line(std::string_view name, const Ed25519PublicKey& key, std::uint64_t timestamp,
                             const Ed25519Signature& signature) {
    // tlog-cosignature §Format: timestamped_signature, the timestamp in big-endian order.
    std::string timestamped(kTimestampBytes, '\0');
    // The most significant byte goes first: 258 ends in the bytes 1 and 2, from shifts by 8 and 0.
    for (std::size_t i = 0; i < kTimestampBytes; ++i) {
        timestamped[i] = static_cast<char>(timestamp >> (8 * (kTimestampBytes - 1 - i)));
    }
    timestamped.append(reinterpret_cast<const char*>(signature.data()), signature.size());
    return note_signature_line(name, cosignature_key_id(name, key), timestamped);
}

std::optional<Cosignature> read_cosignature_line(std::string_view line) {
    const std::optional<NoteSignature> read = read_note_signature_line(line);
    // Requires exactly 8 + 64 = 72 bytes, which keeps the reads and the copy below within bounds.
    if (!read || read->signature.size() != kTimestampBytes + Ed25519Signature{}.size()) return std::nullopt;
    Cosignature cosignature{read->key_name, read->key_id, 0, {}};
    for (std::size_t i = 0; i < kTimestampBytes; ++i) {
        // The cast stops a byte from 0x80 up from being sign-extended over the bits already read.
        // Bytes 1 and 2 give 1 << 8 | 2 = 258.
        cosignature.timestamp = cosignature.timestamp << 8 | static_cast<std::uint8_t>(read->signature[i]);
    }
    if (cosignature.timestamp > kLatestTimestamp) return std::nullopt;
    std::copy(read->signature.begin() + kTimestampBytes, read->signature.end(), cosignature.signature.begin());
    return cosignature;
}

bool cosignature_verifies(const Cosignature& cosignature, std::string_view checkpoint_body, std::string_view name,
                          const Ed25519PublicKey& key) {
    // A line for another name or key is rejected before any signature work; the four-byte key ID
    // only selects a key, and the signature decides.
    if (cosignature.name != name || cosignature.key_id != cosignature_key_id(name, key)) return false;
    return verify_ed25519({reinterpret_cast<const char*>(key.data()), key.size()},
                          cosignature_message(checkpoint_body, cosignature.timestamp),
                          {reinterpret_cast<const char*>(cosignature.signature.data()), cosignature.signature.size()});
}

}  // namespace hushbox::services
