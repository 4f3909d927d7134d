#pragma once
// Races one piece of work against a deadline, safely on any executor.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <utility>

namespace hushbox::tor_layer {

// `work`'s result, or nothing when `limit` passed first; the work is then cancelled and over.
// The race runs on a strand of its own: the loser's cancellation must not run at the same time
// as the winner's completion on another thread of a pool.
template <class T>
asio::awaitable<std::optional<T>> within_deadline(std::chrono::milliseconds limit, asio::awaitable<T> work) {
    auto race = [](asio::awaitable<T> work, std::chrono::milliseconds limit) -> asio::awaitable<std::optional<T>> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer deadline(co_await asio::this_coro::executor, limit);
        auto expiry = deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        auto outcome = co_await (std::move(work) || std::move(expiry));
        if (outcome.index() == 1) co_return std::nullopt;
        co_return std::move(std::get<0>(outcome));
    };
    // Named, not temporaries: GCC 12 destroys some temporaries of a co_await expression twice.
    auto own_strand = asio::make_strand(co_await asio::this_coro::executor);
    auto raced = race(std::move(work), limit);
    co_return co_await asio::co_spawn(own_strand, std::move(raced), asio::use_awaitable);
}

}  // namespace hushbox::tor_layer
