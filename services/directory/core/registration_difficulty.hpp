#pragma once
// The proof of work a registration pays, priced by how fast names are being claimed: the
// base difficulty while the last minute's registrations stay within the ordinary rate, one
// bit more for each doubling beyond it, never more than kMaxRegistrationBits. A script that
// claims names by the hundred makes every further name cost it more, and an honest newcomer
// still gets in by paying the current price; nobody is turned away by a fixed quota.
#include <cstdint>

#include "services/directory/core/directory.hpp"
#include "services/directory/core/recent_count.hpp"

namespace hushbox::services {

// About 16 million hashes: some seconds in a page's solver, still bearable once per identity.
constexpr int kMaxRegistrationBits = 24;

// The bits for a rate of `per_minute` registrations when `ordinary` a minute is usual.
int registration_bits(std::uint64_t per_minute, std::uint64_t ordinary);

class RegistrationDifficulty {
public:
    RegistrationDifficulty(const Directory& directory, std::uint64_t ordinary_per_minute)
        : directory_(directory), ordinary_(ordinary_per_minute) {}

    // The rate is the larger of what this instance admitted and what entered the log (which
    // holds what other instances admitted too): a burst counts before its batch is sequenced,
    // and a claim spread over several instances counts once it is logged.
    int bits() const;
    void count_admission() { admitted_.add(1); }

private:
    const Directory& directory_;
    const std::uint64_t ordinary_;
    RecentCount admitted_;
};

}  // namespace hushbox::services
