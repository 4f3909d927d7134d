#pragma once
// The one shared Tor client of the process, bootstrapped on first demand.
#include <asio/awaitable.hpp>

#include <memory>

#include "platform/result.hpp"
#include "platform/tor/tor_client.hpp"
#include "tor/async_once_cell.hpp"

namespace hushbox::tor {

using SharedClient = std::shared_ptr<tor_layer::TorClient>;

// Empty at start, filled at most once, never cleared: the client lives until the process exits.
extern AsyncOnceCell<SharedClient> CLIENT;

// The shared client, or "Tor bootstrap failed: " and the reason. A failure is never cached.
// Runs on the process's runtime.
asio::awaitable<Result<const SharedClient*>> client();

// Starts the bootstrap as a detached task and returns at once; its outcome is only logged.
void warm_up();

}  // namespace hushbox::tor
