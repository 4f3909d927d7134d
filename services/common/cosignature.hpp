#pragma once
// Witness cosignatures (C2SP tlog-cosignature, Ed25519 "cosignature/v1"): what a witness signs
// over a checkpoint and the note signature line that carries it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/common/ed25519.hpp"

namespace hushbox::services {

// tlog-cosignature §Format: key ID = first 4 bytes of SHA-256(name ‖ 0x0A ‖ 0x04 ‖ public key).
std::array<std::uint8_t, 4> cosignature_key_id(std::string_view name, const Ed25519PublicKey& key);

// tlog-cosignature §Ed25519 signed message: "cosignature/v1\ntime <T>\n" followed by the
// checkpoint body (its final newline included, no signature lines).
std::string cosignature_message(std::string_view checkpoint_body, std::uint64_t timestamp);

// "— <name> <Base64(key ID ‖ 8-byte big-endian timestamp ‖ 64-byte signature)>\n"
std::string cosignature_line(std::string_view name, const Ed25519PublicKey& key, std::uint64_t timestamp,
                             const Ed25519Signature& signature);

struct Cosignature {
    std::string name;
    std::array<std::uint8_t, 4> key_id{};
    std::uint64_t timestamp = 0;
    Ed25519Signature signature{};
};

// One signature line (bounded length, its newline optional); nullopt if it is not a well-formed
// cosignature/v1 line: 76 bytes after Base64, a timestamp of at most 2^63 - 1.
std::optional<Cosignature> read_cosignature_line(std::string_view line);

// The name and key ID are those of this key and the signature verifies over the message for
// this body at the cosignature's time.
bool cosignature_verifies(const Cosignature& cosignature, std::string_view checkpoint_body, std::string_view name,
                          const Ed25519PublicKey& key);

}  // namespace hushbox::services
