#pragma once
// Starts the shared Tor client's bootstrap in the background at start-up, so that it is
// usually ready by the time the first request needs it.
#include "tor/client.hpp"

namespace hushbox {

// Spawns a detached task on the shell's runtime and returns at once. The task logs
// "[tor] bootstrapped" or "[tor] bootstrap failed: " and the error, and ends.
void warm_up(TorSettingsSource settings);

}  // namespace hushbox
