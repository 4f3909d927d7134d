#pragma once
// Which public keys the directory logs. Verifiers that follow the ZIP-215 rules accept every
// signature for a key of small order, and an X25519 key of low order forces the shared secret,
// so such keys are refused along with encodings that are no point at all.
#include <string_view>

namespace hushbox::services {

// The 32 bytes decode as an Ed25519 point under RFC 8032 section 5.1.3: y below p, a square
// x^2, and no sign bit on x = 0. Non-canonical encodings are therefore refused too.
bool decodes_as_ed25519_point(std::string_view key);
// One of the eight points of small order (in its canonical encoding; the non-canonical ones
// already fail to decode).
bool is_small_order_ed25519(std::string_view key);
// The u-coordinate (bit 255 ignored, reduced modulo p, as X25519 reads it) is one of those of
// order 1, 2, 4 or 8 on the curve or its twist: 0, 1, p - 1 and the two of order 8.
bool is_low_order_x25519(std::string_view key);

}  // namespace hushbox::services
