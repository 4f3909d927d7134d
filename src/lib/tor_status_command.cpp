/*
 * Reads the status once, so both fields of the answer come from the same TorStatus value.
 */
#include "lib/tor_status_command.hpp"

#include "tor/bootstrap_progress.hpp"

namespace hushbox {

void tor_status_command(const shell::CommandCall& call) {
    const TorStatus status = tor_status();
    call.resolve(nlohmann::ordered_json{{"progress", status.progress}, {"ready", status.ready}});
}

}  // namespace hushbox
