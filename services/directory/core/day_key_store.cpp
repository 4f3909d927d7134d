#include "services/directory/core/day_key_store.hpp"

#include <algorithm>

namespace hushbox::services {

DayKeyUpload decide_upload(std::optional<std::uint32_t> highest, const std::vector<DayKey>& upload,
                           const std::vector<DayKey>& stored) {
    const std::uint32_t generation = upload.front().generation;
    // An address that never uploaded may start at 1 as well as 0: a restore on a new device
    // before the first device ever published makes generation 1.
    const std::uint32_t current = highest.value_or(0);
    if (generation != current && generation != current + 1) return DayKeyUpload::generation_refused;
    if (highest && generation == *highest) {
        for (const DayKey& key : upload) {
            auto kept = std::find_if(stored.begin(), stored.end(), [&](const DayKey& other) { return other.day == key.day; });
            if (kept != stored.end() && *kept != key) return DayKeyUpload::day_taken;
        }
    }
    return DayKeyUpload::stored;
}

}  // namespace hushbox::services
