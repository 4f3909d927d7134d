#pragma once
// The one Tor client of the process: empty at start, bootstrapped by the first caller,
// then kept for the life of the process.
#include <asio/awaitable.hpp>

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "platform/tor/tor_client.hpp"
#include "tor/async_once_cell.hpp"

namespace hushbox {

using SharedTorClient = std::shared_ptr<tor_layer::TorClient>;

extern constinit AsyncOnceCell<SharedTorClient> CLIENT;

// Builds the settings of one bootstrap attempt; called only when an attempt starts.
using TorSettingsSource = tor_layer::TorSettings (*)();

// Where the Tor client layer's notices go: the log, under the app's Tor target.
inline constexpr std::string_view tor_log_target = "app_lib::tor";
void log_tor_notice(std::string_view note);

// The shared client, or "Tor bootstrap failed: " and the description when the attempt this
// caller ran fails (callers parked behind a failed attempt run their own). Runs on the
// calling coroutine's executor.
asio::awaitable<Result<const SharedTorClient*>> client(TorSettingsSource settings, tor_layer::NoticeSink notice = {});

}  // namespace hushbox
