#pragma once
// Which UTC day it is for day keys.
#include <cstdint>
#include <optional>

namespace hushbox::services {

// The system clock's UTC day, in days since 1970-01-01, unless one was fixed at start: only tests
// fix it, so that a run across midnight UTC sees one day throughout.
class DayClock {
public:
    DayClock() = default;
    explicit DayClock(std::int64_t fixed_day) : fixed_day_(fixed_day) {}

    std::int64_t today() const;

private:
    std::optional<std::int64_t> fixed_day_;
};

}  // namespace hushbox::services
