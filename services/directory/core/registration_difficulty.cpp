/*
 * Converts the higher of two one-minute registration rates into a number of proof-of-work bits.
 */
#include "services/directory/core/registration_difficulty.hpp"

#include <algorithm>

#include "services/common/pow.hpp"

namespace hushbox::services {

int registration_bits(std::uint64_t per_minute, std::uint64_t ordinary) {
    int bits = kPowDifficulty;
    // With 10 as ordinary, 10 a minute adds nothing, 11 to 20 add one bit and 21 to 40 add two.
    for (std::uint64_t allowed = ordinary; per_minute > allowed && bits < kMaxRegistrationBits; allowed *= 2) ++bits;
    return bits;
}

int RegistrationDifficulty::bits() const {
    return registration_bits(std::max(admitted_.last_minute(), directory_.published_last_minute()), ordinary_);
}

}  // namespace hushbox::services
