/*
 * Picks the bootstrap statuses worth a log line by comparing each with the last one logged, not
 * the last one seen.
 */
#include "tor/progress_log.hpp"

namespace hushbox::tor {

std::optional<std::string> ProgressLog::line_for(const tor_layer::BootstrapStatus& status, Clock::time_point now) {
    if (status.progress >= 100) return std::nullopt;
    if (last_) {
        const bool changed =
            status.progress != last_->progress || status.tag != last_->tag || status.warning != last_->warning;
        // A change within the gap is not stored, so it still counts later: after 10 logged at 0 s,
        // 20 is dropped at 1 s but logged at 3 s.
        if (!changed || now - last_->at < min_gap) return std::nullopt;
    }
    last_ = Logged{status.progress, status.tag, status.warning, now};
    return "[tor] bootstrap " + tor_layer::describe(status);
}

}  // namespace hushbox::tor
