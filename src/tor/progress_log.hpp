#pragma once
// Which bootstrap statuses earn a log line: a change of progress, phase or tor's warning, and
// then at most one line per `min_gap`, so a slow or failing bootstrap cannot flood the log. The
// end of a bootstrap is not logged here; warm_up's "[tor] bootstrapped" marks it.
#include <chrono>
#include <optional>
#include <string>

#include "platform/tor/bootstrap_status.hpp"

namespace hushbox::tor {

class ProgressLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds min_gap{3};

    // The message to log for `status`, seen at `now`, or nothing.
    std::optional<std::string> line_for(const tor_layer::BootstrapStatus& status, Clock::time_point now);

private:
    struct Logged {
        int progress;
        std::string tag;
        std::string warning;
        Clock::time_point at;
    };
    std::optional<Logged> last_;
};

}  // namespace hushbox::tor
