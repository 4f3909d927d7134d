/*
 * Gives callers one shared Tor client: a filled cell answers at once, otherwise get_or_init runs
 * the bootstrap or parks the caller behind one.
 */
#include "tor/client.hpp"

#include <asio/this_coro.hpp>

#include "base/log.hpp"
#include "tor/bootstrap_progress.hpp"

namespace hushbox {

constinit AsyncOnceCell<SharedTorClient> CLIENT;

void log_tor_notice(std::string_view note) { log::warn(tor_log_target, note); }

asio::awaitable<Result<const SharedTorClient*>> client(TorSettingsSource config, tor_layer::NoticeSink notice) {
    if (const SharedTorClient* ready = CLIENT.get()) co_return ready;
    // Capturing `notice` by reference works because client()'s coroutine frame keeps the parameter
    // alive until get_or_init finishes.
    auto attempt = [config, &notice]() -> asio::awaitable<Result<SharedTorClient>> {
        // Named, not temporaries: GCC 12 destroys some temporaries of a co_await expression twice.
        auto executor = co_await asio::this_coro::executor;
        tor_layer::TorSettings settings = config();
        tor_layer::NoticeSink sink = notice;
        // Sits inside the initialiser so that a parked caller leaves the running attempt's
        // progress alone.
        bootstrap_started();
        auto bootstrapped =
            co_await tor_layer::bootstrap(executor, std::move(settings), std::move(sink), bootstrap_progressed);
        if (!bootstrapped) co_return error("Tor bootstrap failed: " + bootstrapped.error());
        co_return std::move(*bootstrapped);
    };
    co_return co_await CLIENT.get_or_init(attempt);
}

}  // namespace hushbox
