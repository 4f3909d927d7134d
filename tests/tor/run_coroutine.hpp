#pragma once
// Runs a coroutine on an executor and blocks the test thread until it is done.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <optional>

namespace hushbox::testing_support {

template <class T, class Executor>
T run_coroutine(Executor executor, asio::awaitable<T> work) {
    auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(inner); };
    return std::move(*asio::co_spawn(executor, wrapped(std::move(work)), asio::use_future).get());
}

}  // namespace hushbox::testing_support
