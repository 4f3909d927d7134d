#pragma once
// The rules one upload of day keys must meet before the store compares it with what is kept.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/directory/core/day_key.hpp"

namespace hushbox::services {

// The client keeps today and the next 30 days published; one more day allows for its clock.
constexpr std::int64_t kMaxDaysAhead = 31;
constexpr std::size_t kMaxDayKeysPerUpload = 32;

enum class DayKeyFault {
    malformed,          // 400: the body or a member is not in its form
    day_out_of_range,   // 422
    low_order_key,      // 422
    not_signed,         // 403: not the registered signing key's signature
};

struct DayKeyRefusal {
    DayKeyFault fault;
    std::string text;
};

int status_of(DayKeyFault fault);

// The upload's keys, each checked against the address (as in the path), its registered signing
// key (64 hex) and the UTC day it is: all of one generation, each day once, 1 to 32 of them.
std::variant<std::vector<DayKey>, DayKeyRefusal> check_day_key_upload(std::string_view body, std::string_view address,
                                                                      std::string_view signing_public_key,
                                                                      std::int64_t today);

}  // namespace hushbox::services
