/*
 * Bootstraps the shared Tor client on the runtime's pool while the caller goes on; the outcome is
 * reported only in the log.
 */
#include "tor/warm_up.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace hushbox {
namespace {

asio::awaitable<void> bootstrap_in_background(TorSettingsSource config) {
    auto shared = co_await client(config, log_tor_notice);
    if (shared) log::info(tor_log_target, "[tor] bootstrapped");
    else log::error(tor_log_target, "[tor] bootstrap failed: " + shared.error());
}

}  // namespace

void warm_up(TorSettingsSource config) {
    // The coroutine takes `config` by value, so its frame still holds it after warm_up has
    // returned.
    asio::co_spawn(runtime::pool(), bootstrap_in_background(config), asio::detached);
}

}  // namespace hushbox
