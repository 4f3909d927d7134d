#pragma once
// Byte helpers shared by both services: SHA-256, lower-case hex and strict standard Base64.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hushbox::services {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::string_view bytes);
// SHA-256 of one byte followed by two inputs: the leaf/node hashing of the Merkle log.
Digest sha256_prefixed(std::uint8_t prefix, std::string_view first, std::string_view second = {});

std::string to_hex(std::string_view bytes);
std::string to_hex(const Digest& digest);
bool is_lower_hex(std::string_view text, std::size_t length);
// The bytes of a text that is_lower_hex accepted (for any even length).
std::string from_lower_hex(std::string_view text);

std::string to_base64(std::string_view bytes);
// Standard alphabet with padding; anything else (white space, URL alphabet, bad padding,
// non-zero trailing bits) is refused so that one blob has exactly one text form.
std::optional<std::string> from_base64(std::string_view text);
// The decoded length of a text from_base64 would accept, computed without decoding.
std::size_t base64_decoded_length(std::string_view text);

std::string_view as_view(const Digest& digest);

}  // namespace hushbox::services
