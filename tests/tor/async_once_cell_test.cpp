// The once-cell behind the shared Tor client, driven by an initialiser whose outcome
// the test decides, one attempt at a time.
#include "tor/async_once_cell.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hushbox {
namespace {

using Cell = AsyncOnceCell<std::string>;

// An initialiser that blocks until the test releases it with an outcome.
class ControlledInit {
public:
    // Capacity 0 means that nothing is buffered: an outcome can be handed over only to an attempt
    // that is already waiting for one.
    explicit ControlledInit(asio::io_context& io) : outcomes_(io, 0) {}

    // The returned function refers to this object, which must therefore outlive every attempt
    // started from it.
    auto initialiser() {
        return [this]() -> asio::awaitable<Result<std::string>> {
            // The number is taken before the wait, so each message names the attempt that produced
            // it, even if the counter has moved on since.
            const int attempt = ++attempts_;
            const bool succeed = co_await outcomes_.async_receive(asio::use_awaitable);
            if (!succeed) co_return error("attempt " + std::to_string(attempt) + " failed");
            co_return "client from attempt " + std::to_string(attempt);
        };
    }

    // Fails when no attempt is waiting, so settle() has to run between spawning a caller and
    // releasing its outcome.
    void release(bool succeed) { ASSERT_TRUE(outcomes_.try_send(asio::error_code{}, succeed)); }
    int attempts() const { return attempts_; }

private:
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> outcomes_;
    // A plain int is enough, as these tests run the io_context on one thread.
    int attempts_ = 0;
};

// One caller of get_or_init; `outcome` is set when its call returns.
struct Caller {
    // Empty while the call is still waiting, which is how the tests tell a parked caller from one
    // that got an error.
    std::optional<Result<const std::string*>> outcome;
};

// Only queues the caller; its call begins at the next settle(). The coroutine works on references,
// so cell, init and caller must live until it has finished.
void spawn_caller(asio::io_context& io, Cell& cell, ControlledInit& init, Caller& caller) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> { caller.outcome.emplace(co_await cell.get_or_init(init.initialiser())); },
        asio::detached);
}

class AsyncOnceCellTest : public ::testing::Test {
protected:
    // Runs whatever is ready and returns without waiting for parked callers. The restart is needed
    // because a context that has run out of work counts as stopped, and later polls would do
    // nothing.
    void settle() {
        io.restart();
        io.poll();
    }

    // The warm-up caller starts an attempt; two more callers park behind it.
    void park_two_behind_a_warm_up(Caller& warm_up, Caller& first, Caller& second) {
        spawn_caller(io, cell, init, warm_up);
        settle();
        spawn_caller(io, cell, init, first);
        spawn_caller(io, cell, init, second);
        settle();
        // Still one attempt: the two later callers wait for the running one and start none of
        // their own.
        ASSERT_EQ(init.attempts(), 1);
    }

    // Declared before init, which is built on it, and so destroyed after it.
    asio::io_context io;
    Cell cell;
    ControlledInit init{io};
};

TEST_F(AsyncOnceCellTest, CallerDuringAnAttemptWaitsAndSharesItsValue) {
    Caller warm_up, request;
    spawn_caller(io, cell, init, warm_up);
    settle();
    spawn_caller(io, cell, init, request);
    settle();
    EXPECT_EQ(init.attempts(), 1);
    EXPECT_FALSE(warm_up.outcome);
    EXPECT_FALSE(request.outcome);
    // The cell shows nothing while an attempt is under way.
    EXPECT_EQ(cell.get(), nullptr);

    init.release(true);
    settle();
    ASSERT_TRUE(warm_up.outcome && warm_up.outcome->ok());
    ASSERT_TRUE(request.outcome && request.outcome->ok());
    EXPECT_EQ(*warm_up.outcome->value(), "client from attempt 1");
    // Compares pointers, not text: both callers must get the same stored string, not equal copies.
    EXPECT_EQ(warm_up.outcome->value(), request.outcome->value());
    EXPECT_EQ(cell.get(), warm_up.outcome->value());
}

TEST_F(AsyncOnceCellTest, FailureIsNotCachedAndTheNextCallerStartsAfresh) {
    Caller warm_up, request;
    spawn_caller(io, cell, init, warm_up);
    settle();
    init.release(false);
    settle();
    ASSERT_TRUE(warm_up.outcome);
    ASSERT_FALSE(warm_up.outcome->ok());
    EXPECT_EQ(warm_up.outcome->error(), "attempt 1 failed");
    EXPECT_EQ(cell.get(), nullptr);

    spawn_caller(io, cell, init, request);
    settle();
    // A second attempt proves that the failure was not stored as the cell's result.
    EXPECT_EQ(init.attempts(), 2);
    init.release(true);
    settle();
    ASSERT_TRUE(request.outcome && request.outcome->ok());
    EXPECT_EQ(*request.outcome->value(), "client from attempt 2");
}

TEST_F(AsyncOnceCellTest, AfterAFailureOneParkedCallerRetriesWhileTheOtherKeepsWaiting) {
    Caller warm_up, first, second;
    park_two_behind_a_warm_up(warm_up, first, second);
    init.release(false);
    settle();
    ASSERT_TRUE(warm_up.outcome);
    EXPECT_EQ(warm_up.outcome->error(), "attempt 1 failed");
    // The takeover happens within the same settle(), without a new caller arriving to trigger it.
    // The parked callers do not see the first error, as neither of them ran that attempt.
    EXPECT_EQ(init.attempts(), 2) << "exactly one parked caller takes over";
    EXPECT_FALSE(first.outcome);
    EXPECT_FALSE(second.outcome);

    init.release(true);
    settle();
    ASSERT_TRUE(first.outcome && first.outcome->ok());
    ASSERT_TRUE(second.outcome && second.outcome->ok());
    EXPECT_EQ(first.outcome->value(), second.outcome->value());
    EXPECT_EQ(*first.outcome->value(), "client from attempt 2");
    EXPECT_EQ(init.attempts(), 2);
}

TEST_F(AsyncOnceCellTest, SecondFailureGoesToTheCallerThatRanItAndTheLastParkedCallerRetries) {
    Caller warm_up, first, second;
    park_two_behind_a_warm_up(warm_up, first, second);
    init.release(false);
    settle();
    init.release(false);
    settle();

    // Which parked caller takes over is left open, so the test counts outcomes instead of naming
    // first or second.
    const int failed = int(first.outcome.has_value()) + int(second.outcome.has_value());
    EXPECT_EQ(failed, 1);
    const auto& loser = first.outcome ? *first.outcome : *second.outcome;
    EXPECT_EQ(loser.error(), "attempt 2 failed");
    // The remaining parked caller started attempt 3 by itself after the second failure.
    EXPECT_EQ(init.attempts(), 3);

    init.release(true);
    settle();
    // Both callers have returned by now, one with the error of attempt 2 and one with a value, so
    // picking the one that is ok finds the winner.
    const auto& winner = first.outcome->ok() ? first.outcome : second.outcome;
    ASSERT_TRUE(winner && winner->ok());
    EXPECT_EQ(*winner->value(), "client from attempt 3");
}

TEST_F(AsyncOnceCellTest, AfterSuccessNoFurtherAttemptIsMade) {
    Caller warm_up;
    spawn_caller(io, cell, init, warm_up);
    settle();
    init.release(true);
    settle();

    // Sized up front, because the coroutines hold references to the elements and a growing vector
    // would move them.
    std::vector<Caller> later(5);
    for (auto& caller : later) spawn_caller(io, cell, init, caller);
    settle();
    EXPECT_EQ(init.attempts(), 1);
    for (const auto& caller : later) {
        ASSERT_TRUE(caller.outcome && caller.outcome->ok());
        EXPECT_EQ(caller.outcome->value(), cell.get());
    }
}

// Many callers on a multi-threaded pool while the first attempts fail: every failure is
// reported to exactly the caller that ran it, attempts never overlap, and all the other
// callers end up with the one value.
TEST(AsyncOnceCellThreads, ConcurrentCallersShareOneValueAndAttemptsNeverOverlap) {
    constexpr int callers = 64;
    constexpr int failing_attempts = 3;
    asio::thread_pool pool(4);
    Cell cell;
    // The counters are atomic because four threads change them. The values vector needs no lock:
    // each caller writes only its own element, and it is read after the join.
    std::atomic<int> attempts{0}, running{0}, overlaps{0}, failures{0}, done{0};
    std::vector<const std::string*> values(callers, nullptr);

    auto initialiser = [&]() -> asio::awaitable<Result<std::string>> {
        // fetch_add returns the count before adding, so anything but 0 means that another attempt
        // was inside at that moment.
        if (running.fetch_add(1) != 0) ++overlaps;
        const int attempt = ++attempts;
        // The pause keeps each attempt open for 5 ms, giving other callers time to park and a
        // wrongly started attempt time to overlap.
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
        co_await pause.async_wait(asio::use_awaitable);
        // Must come before the return: the next attempt may start as soon as this one ends and
        // would otherwise be counted as an overlap.
        --running;
        if (attempt <= failing_attempts) co_return error("attempt failed");
        co_return std::string("the client");
    };
    for (int i = 0; i < callers; ++i) {
        asio::co_spawn(
            pool,
            [&, i]() -> asio::awaitable<void> {
                auto outcome = co_await cell.get_or_init(initialiser);
                if (outcome.ok()) values[i] = outcome.value();
                else ++failures;
                ++done;
            },
            asio::detached);
    }
    // Waits until all callers have finished, which makes the plain reads below valid.
    pool.join();

    EXPECT_EQ(done, callers);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(attempts, failing_attempts + 1);
    EXPECT_EQ(failures, failing_attempts);
    ASSERT_NE(cell.get(), nullptr);
    int served = 0;
    for (const auto* value : values) {
        // Still null for a caller whose own attempt failed.
        if (!value) continue;
        ++served;
        EXPECT_EQ(value, cell.get());
    }
    // 64 callers less the 3 that ran a failing attempt leaves 61 with the value.
    EXPECT_EQ(served, callers - failing_attempts);
}

}  // namespace
}  // namespace hushbox
