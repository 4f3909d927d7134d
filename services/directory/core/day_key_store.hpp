#pragma once
// Where day keys are kept (store/sqlite, store/postgres): apart from the log, shared by every
// instance of a directory.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "services/directory/core/day_key.hpp"

namespace hushbox::services {

// Past days stay answerable this long: a sender whose clock lags, or mail still waiting in the
// relay (kept 7 days), may need them. Older days are forgotten.
constexpr std::int64_t kDaysKeptPast = 8;

enum class DayKeyUpload {
    stored,
    generation_refused,  // neither the address's highest generation nor the one after it
    day_taken,           // a day already published at this generation with another key
};

struct DayKeyUploadOutcome {
    DayKeyUpload decision;
    // The address's highest generation once the upload was decided (0 when it never uploaded,
    // as the rule counts it): a device refused for its generation learns from it which to take.
    std::uint32_t highest = 0;
};

// Compares an upload (checked, non-empty, of one generation) with what the address has: its
// highest generation (nothing when it never uploaded) and its keys stored at that generation
// for the upload's days. The upload may keep the generation or raise it by exactly one.
DayKeyUpload decide_upload(std::optional<std::uint32_t> highest, const std::vector<DayKey>& upload,
                           const std::vector<DayKey>& stored);

class DayKeyStore {
public:
    virtual ~DayKeyStore() = default;
    // All or nothing, in one transaction: a higher generation raises the address's highest for
    // good and replaces every day of the address from today on; the same generation adds days,
    // keeping a day already stored only when it comes again unchanged.
    virtual Result<DayKeyUploadOutcome> upload(const std::vector<DayKey>& keys, std::int64_t today) = 0;
    virtual Result<std::optional<DayKey>> find(const std::string& address, std::int64_t day) = 0;
    // Deletes every key of a day before first_kept.
    virtual Result<void> forget_before(std::int64_t first_kept) = 0;
};

}  // namespace hushbox::services
