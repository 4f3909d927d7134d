/*
 * Builds the set of allowed bytes as a 256-entry table at compile time, so testing a byte is a
 * single lookup; the whole-string check repeats that lookup until a byte fails.
 */
#pragma once
// RFC 9110 tokens (methods, header names): one or more tchar.
#include <array>
#include <string_view>

namespace hushbox::http {

inline constexpr std::array<bool, 256> kTokenChars = [] {
    std::array<bool, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (char c : std::string_view("!#$%&'*+-.^_`|~")) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

constexpr bool is_token_char(unsigned char byte) { return kTokenChars[byte]; }

constexpr bool is_token(std::string_view text) {
    // The loop would accept empty text, which has no byte to fail.
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_token_char(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace hushbox::http
