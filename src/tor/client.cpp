#include "tor/client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include "platform/log/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tor/tor_settings.hpp"

namespace hushbox::tor {
namespace {

constexpr std::string_view log_target = "app_lib::tor";

asio::awaitable<Result<SharedClient>> bootstrap_client() {
    auto executor = co_await asio::this_coro::executor;
    auto bootstrapped = co_await tor_layer::bootstrap(
        executor, tor_settings(), [](std::string_view notice) { log::info(log_target, notice); });
    if (!bootstrapped) co_return error("Tor bootstrap failed: " + bootstrapped.error());
    co_return std::move(bootstrapped).value();
}

}  // namespace

constinit AsyncOnceCell<SharedClient> CLIENT;

asio::awaitable<Result<const SharedClient*>> client() { co_return co_await CLIENT.get_or_init(bootstrap_client); }

void warm_up() {
    asio::co_spawn(
        runtime::pool(),
        []() -> asio::awaitable<void> {
            auto shared = co_await client();
            if (shared) {
                log::info(log_target, "[tor] bootstrapped");
            } else {
                log::error(log_target, "[tor] bootstrap failed: " + shared.error());
            }
        },
        asio::detached);
}

}  // namespace hushbox::tor
