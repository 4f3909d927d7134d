#pragma once
// Standard base64 (RFC 4648 §4, with padding): how bytes cross the command bridge, whose messages
// carry text only.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace hushbox::text {

std::string base64_encode(std::string_view bytes);

enum class Base64Fault {
    malformed,  // not canonical padded base64: other characters, a bad length, stray padding or bits
    too_large,  // would decode to more than the caller's limit
};

// The limit is checked from the length alone, before anything is decoded or kept.
Result<std::string, Base64Fault> base64_decode(std::string_view text, std::size_t max_bytes);

}  // namespace hushbox::text
