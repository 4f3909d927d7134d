#pragma once
// A cell filled at most once by an asynchronous initialiser. One initialiser runs at a
// time; the other callers park on a channel of their own (no polling). A failure leaves
// the cell empty and hands the right to initialise to the longest-parked caller; success
// wakes everyone. Once filled, a read is a single acquire load.
// The value is never destroyed: the cell holds process-wide state that lives until exit,
// and tearing that down during static destruction would outlive the runtime it runs on.
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <concepts>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.hpp"

namespace hushbox {

template <class T>
class AsyncOnceCell {
public:
    constexpr AsyncOnceCell() {}
    ~AsyncOnceCell() {}
    AsyncOnceCell(const AsyncOnceCell&) = delete;
    AsyncOnceCell& operator=(const AsyncOnceCell&) = delete;

    // The value, or null while the cell is empty.
    const T* get() const noexcept { return ready_.load(std::memory_order_acquire) ? &storage_.value : nullptr; }

    // Returns the value, running `init` (a callable returning asio::awaitable<Result<T>>)
    // when this caller is the one holding the right to initialise. The error text of a
    // failed attempt is returned unchanged to the caller that ran it.
    template <class Init>
    asio::awaitable<Result<const T*>> get_or_init(Init init) {
        if (const T* value = get()) co_return value;

        auto executor = co_await asio::this_coro::executor;
        std::shared_ptr<Turn> turn;
        {
            std::lock_guard lock(mutex_);
            if (ready_.load(std::memory_order_relaxed)) co_return &storage_.value;
            if (initialising_) {
                turn = std::make_shared<Turn>(executor, 1);
                parked_.push_back(turn);
            } else {
                initialising_ = true;
            }
        }
        if (turn) {
            const bool filled = co_await turn->async_receive(asio::use_awaitable);
            if (filled) co_return get();
        }

        std::optional<Result<T>> attempt;
        try {
            attempt.emplace(co_await init());
        } catch (...) {
            give_up_right();
            throw;
        }
        if (!attempt->ok()) {
            give_up_right();
            co_return Error{attempt->error()};
        }
        fill(std::move(*attempt).value());
        co_return get();
    }

private:
    // Carries one message to one parked caller: true = the cell is filled, false = your turn.
    using Turn = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

    void fill(T value) {
        std::vector<std::shared_ptr<Turn>> woken;
        {
            std::lock_guard lock(mutex_);
            std::construct_at(&storage_.value, std::move(value));
            ready_.store(true, std::memory_order_release);
            woken.swap(parked_);
        }
        for (auto& turn : woken) turn->try_send(asio::error_code{}, true);
    }

    void give_up_right() {
        std::shared_ptr<Turn> next;
        {
            std::lock_guard lock(mutex_);
            if (parked_.empty()) {
                initialising_ = false;
                return;
            }
            next = std::move(parked_.front());
            parked_.erase(parked_.begin());
        }
        next->try_send(asio::error_code{}, false);
    }

    // Holds no value until filled; its destructor deliberately leaves the value alone.
    union Storage {
        struct Empty {};
        constexpr Storage() : empty() {}
        ~Storage() {}
        Empty empty;
        T value;
    };

    std::atomic<bool> ready_{false};
    Storage storage_;
    std::mutex mutex_;
    bool initialising_ = false;
    std::vector<std::shared_ptr<Turn>> parked_;
};

}  // namespace hushbox
