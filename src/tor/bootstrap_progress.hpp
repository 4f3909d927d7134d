#pragma once
// How far the shared Tor client's bootstrap has come, for the page (the tor_status command) and
// for the log. One record for the process: each bootstrap attempt starts it afresh.
#include "platform/tor/bootstrap_status.hpp"

namespace hushbox {

struct TorStatus {
    int progress = 0;  // percent, of the attempt under way or the last one
    bool ready = false;  // the shared client exists: requests no longer wait for a bootstrap
};

// An attempt to bootstrap the shared client begins: progress goes back to 0.
void bootstrap_started();
// The attempt's latest status; logs it under the Tor target when the progress log lets it.
void bootstrap_progressed(const tor_layer::BootstrapStatus& status);
TorStatus tor_status();

}  // namespace hushbox
