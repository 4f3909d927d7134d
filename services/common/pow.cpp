/*
 * Counts a hash's leading zero bits and checks a counter's text form.
 */
#include "services/common/pow.hpp"

#include <bit>

namespace hushbox::services {

int leading_zero_bits(std::string_view bytes) {
    int bits = 0;
    for (unsigned char byte : bytes) {
        // Bytes 00 1f give 8 + 3 = 11.
        if (byte != 0) return bits + std::countl_zero(byte);
        bits += 8;
    }
    return bits;
}

bool is_counter_text(std::string_view text) {
    constexpr std::size_t kMaxDigits = 20;
    if (text.empty() || text.size() > kMaxDigits) return false;
    // A lone 0 passes but 07 does not, so each number has one spelling.
    if (text.size() > 1 && text[0] == '0') return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace hushbox::services
