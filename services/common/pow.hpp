#pragma once
// What both services' proofs of work share: the nonce's text form and the difficulty, counted
// in leading zero bits of a SHA-256 hash.
#include <string_view>

namespace hushbox::services {

constexpr int kPowDifficulty = 16;

int leading_zero_bits(std::string_view bytes);
// A counter as the client's solver writes it: decimal digits, no sign, no leading zeros, at
// most 20 digits (a counter far beyond any real search still fits).
bool is_counter_text(std::string_view text);

}  // namespace hushbox::services
