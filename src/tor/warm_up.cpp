#include "tor/warm_up.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace hushbox {
namespace {

constexpr std::string_view target = "app_lib::tor";

void note_from_tor_layer(std::string_view note) { log::warn(target, note); }

asio::awaitable<void> bootstrap_in_background(TorConfigSource config) {
    auto shared = co_await client(config, note_from_tor_layer);
    if (shared) log::info(target, "[tor] bootstrapped");
    else log::error(target, "[tor] bootstrap failed: " + shared.error());
}

}  // namespace

void warm_up(TorConfigSource config) {
    asio::co_spawn(runtime::pool(), bootstrap_in_background(config), asio::detached);
}

}  // namespace hushbox
