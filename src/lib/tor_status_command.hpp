#pragma once
#include "platform/shell/shell.hpp"

namespace hushbox {

// Answers at once with how far the shared Tor client has come: {"progress": N, "ready": bool}.
// The page asks while a request of its waits for Tor, to say so.
void tor_status_command(const shell::CommandCall& call);

}  // namespace hushbox
