// The bounds of one tor_request exchange, through a real Tor stream to a SOCKS server that plays
// tor's part: the whole exchange ends however the far side stalls, and calls past the bound on
// calls in flight are refused.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/tor/tor_stream.hpp"
#include "tests/tor/fake_socks_server.hpp"
#include "tor/onion_request.hpp"

namespace hushbox::tor {
namespace {

using asio::local::stream_protocol;
using testing_support::FakeSocksServer;
using namespace std::chrono_literals;

// Errors come back as the first element of a tuple instead of being thrown, so a closed stream or
// a cancelled timer is an ordinary result in these coroutines.
constexpr auto as_result = asio::experimental::as_tuple(asio::use_awaitable);
// The length is given explicitly because the reply contains zero bytes, at the first of which a
// plain C string would end.
const std::string socks_success("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
// Has no blank line at its end, so the response head never completes, not even when the text is
// sent over and over.
const std::string trickled_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

PreparedRequest hello_request() {
    auto request = prepare_request("GET", "http://abcdef.onion/hello", std::nullopt);
    EXPECT_TRUE(request);
    return *request;
}

// Makes the function that exchange calls to open its stream. The socket path is copied, but io is
// held by reference and must outlive the exchange.
auto through(asio::io_context& io, const FakeSocksServer& server) {
    return [&io, path = server.path()](const std::string& host, std::uint16_t port) {
        return tor_layer::open_socks_stream(io.get_executor(), path, host, port, {});
    };
}

// Waits until the client closes the stream; reports that it did.
asio::awaitable<void> until_closed(stream_protocol::socket& socket, bool& closed) {
    char byte = 0;
    for (;;) {
        // What the client sends is thrown away; only the failed read counts, as that is how its
        // closing shows on this side.
        auto [failure, read] = co_await socket.async_read_some(asio::buffer(&byte, 1), as_result);
        if (failure) break;
    }
    closed = true;
}

TEST(ExchangeBounds, TheWholeExchangeEndsAndItsStreamClosesHoweverTheFarSideStalls) {
    struct Case {
        std::string name;
        std::function<asio::awaitable<void>(stream_protocol::socket&, bool&)> far_side;
    };
    // The cases stall one step further each time: before the SOCKS reply, after it, and within the
    // response head. A bound on just one of these steps would miss the others.
    const std::vector<Case> cases = {
        {"tor never answers the CONNECT", until_closed},
        {"the server never answers",
         [](stream_protocol::socket& socket, bool& closed) -> asio::awaitable<void> {
             co_await asio::async_write(socket, asio::buffer(socks_success), as_result);
             co_await until_closed(socket, closed);
         }},
        // One byte every 10 ms keeps the 120 s idle bound from ever firing.
        {"the server trickles its head a byte at a time",
         [](stream_protocol::socket& socket, bool& closed) -> asio::awaitable<void> {
             co_await asio::async_write(socket, asio::buffer(socks_success), as_result);
             asio::steady_timer tick(socket.get_executor());
             for (std::size_t i = 0;; ++i) {
                 // The index wraps around at the end of the text, so bytes keep coming for as long
                 // as the client listens.
                 auto [failure, written] =
                     co_await asio::async_write(socket, asio::buffer(&trickled_head[i % trickled_head.size()], 1), as_result);
                 // This side never reads, so it learns of the closed stream from a write that
                 // fails.
                 if (failure) break;
                 tick.expires_after(10ms);
                 co_await tick.async_wait(as_result);
             }
             closed = true;
         }},
    };
    // Each case gets its own context, server and limit, so nothing left over from one stall can
    // affect the next.
    for (const Case& c : cases) {
        asio::io_context io;
        bool closed = false;
        FakeSocksServer server(io, [&](stream_protocol::socket& socket) { return c.far_side(socket, closed); });
        InFlightLimit in_flight(1);
        std::optional<Result<TorResponse>> outcome;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                outcome.emplace(co_await exchange(hello_request(), through(io, server), {.whole = 300ms, .in_flight = &in_flight}));
            },
            asio::detached);
        // run() returns only once nothing is pending, so the far side has ended too by the time
        // `closed` is checked.
        io.run();
        ASSERT_TRUE(outcome) << c.name;
        ASSERT_FALSE(*outcome) << c.name;
        EXPECT_EQ(outcome->error(), "request timed out") << c.name;
        EXPECT_TRUE(closed) << c.name;
    }
}

// Opens nothing and waits until the exchange's bound cancels it.
asio::awaitable<Result<tor_layer::TorStream>> never_connects(const std::string&, std::uint16_t) {
    asio::steady_timer forever(co_await asio::this_coro::executor, 1h);
    // The one-hour timer is never meant to expire. Cancelling it ends the wait, and the error
    // returned afterwards is not what the caller sees: the tests expect "request timed out".
    co_await forever.async_wait(as_result);
    co_return error("the wait for a stream was cancelled");
}

TEST(ExchangeBounds, CallsPastTheBoundAreRefusedAtOnceAndEverySlotComesBack) {
    asio::io_context io;
    InFlightLimit in_flight(2);
    const ExchangeBounds bounds{.whole = 200ms, .in_flight = &in_flight};
    std::vector<std::string> outcomes;
    int streams_asked = 0;
    // Counts at the moment a stream is asked for, which shows whether a refused call got that far.
    auto counted = [&](const std::string& host, std::uint16_t port) {
        ++streams_asked;
        return never_connects(host, port);
    };
    auto call = [&]() -> asio::awaitable<void> {
        auto response = co_await exchange(hello_request(), counted, bounds);
        outcomes.push_back(response ? "answered" : response.error());
    };
    // Three calls meet a limit of two. The third is refused without waiting, so its outcome comes
    // first in the list, and the other two follow when their 200 ms are over.
    for (int i = 0; i < 3; ++i) asio::co_spawn(io, call, asio::detached);
    io.run();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"too many requests in flight", "request timed out", "request timed out"}));
    EXPECT_EQ(streams_asked, 2);

    // Slots come back after a time-out and after an answer alike.
    io.restart();
    // This far side answers properly: it accepts the CONNECT, reads the request up to its blank
    // line and only then sends a response with the body {}.
    FakeSocksServer server(io, [](stream_protocol::socket& socket) -> asio::awaitable<void> {
        co_await asio::async_write(socket, asio::buffer(socks_success), as_result);
        std::string request;
        co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", as_result);
        co_await asio::async_write(socket, asio::buffer(std::string("HTTP/1.1 200 OK\r\n\r\n{}")), as_result);
    });
    // With a single slot, each call below depends on the one before it having given the slot back;
    // a lost slot would show as "too many requests in flight".
    InFlightLimit one(1);
    outcomes.clear();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int i = 0; i < 2; ++i) {
                auto response = co_await exchange(hello_request(), counted, {.whole = 50ms, .in_flight = &one});
                outcomes.push_back(response ? "answered" : response.error());
            }
            // The generous 10 s keep a slow machine from turning this answer into a time-out.
            auto answered = co_await exchange(hello_request(), through(io, server), {.whole = 10s, .in_flight = &one});
            outcomes.push_back(answered ? answered->body : answered.error());
            // Timing out is the good result here: the call was let in, so the slot came back after
            // the answered exchange as well.
            auto after = co_await exchange(hello_request(), counted, {.whole = 50ms, .in_flight = &one});
            outcomes.push_back(after ? "answered" : after.error());
        },
        asio::detached);
    io.run();
    EXPECT_EQ(outcomes, (std::vector<std::string>{"request timed out", "request timed out", "{}", "request timed out"}));
}

}  // namespace
}  // namespace hushbox::tor
