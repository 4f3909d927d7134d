/*
 * Keeps one mutex-guarded progress record for the process, written while client() runs a bootstrap
 * and read by tor_status(). Readiness comes from the CLIENT cell instead, so a recorded 100
 * percent does not by itself mean ready.
 */
#include "tor/bootstrap_progress.hpp"

#include <mutex>

#include "base/log.hpp"
#include "tor/client.hpp"
#include "tor/progress_log.hpp"

namespace hushbox {
namespace {

struct Record {
    std::mutex mutex;
    int progress = 0;
    tor::ProgressLog log;
};

Record& record() {
    static Record shared;
    return shared;
}

}  // namespace

void bootstrap_started() {
    Record& current = record();
    std::lock_guard lock(current.mutex);
    current.progress = 0;
    current.log = {};
}

void bootstrap_progressed(const tor_layer::BootstrapStatus& status) {
    Record& current = record();
    std::lock_guard lock(current.mutex);
    current.progress = status.progress;
    if (auto line = current.log.line_for(status, tor::ProgressLog::Clock::now())) log::info(tor_log_target, *line);
}

TorStatus tor_status() {
    // Checked before taking the lock: once the cell is filled, the recorded progress no longer
    // matters.
    if (CLIENT.get()) return {.progress = 100, .ready = true};
    Record& current = record();
    std::lock_guard lock(current.mutex);
    return {.progress = current.progress, .ready = false};
}

}  // namespace hushbox
