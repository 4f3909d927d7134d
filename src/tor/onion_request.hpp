#pragma once
// One HTTP/1.1 exchange over a fresh Tor stream: the work behind the tor_request command.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "tor/client.hpp"
#include "tor/in_flight_limit.hpp"
#include "tor/tor_response.hpp"

namespace hushbox::tor {

// Bounds of our own, so a misbehaving server can neither hang a call nor exhaust memory.
inline constexpr std::size_t response_limit = 16 * 1024 * 1024;
inline constexpr std::chrono::milliseconds idle_limit = std::chrono::seconds(120);
// The idle bound restarts at every byte, so a server that trickles is ended by this bound on the whole
// exchange. It is longer than the page's own wait for the relay, so the page reports first.
inline constexpr std::chrono::milliseconds exchange_limit = std::chrono::seconds(150);
// Each exchange holds a stream and up to `response_limit` bytes; a page cannot open more than this many.
inline constexpr std::size_t in_flight_limit = 16;
inline constinit InFlightLimit exchanges_in_flight{in_flight_limit};

struct ExchangeBounds {
    std::chrono::milliseconds whole = exchange_limit;
    InFlightLimit* in_flight = &exchanges_in_flight;
};

struct PreparedRequest {
    std::string host;
    std::uint16_t port = 80;
    std::string bytes;  // head and body in one buffer, written at once
    bool head_request = false;  // the answer to HEAD has no body, whatever its Content-Length says
};

// URL rules and the request bytes; fails before any Tor work is demanded.
Result<PreparedRequest> prepare_request(std::string_view method, std::string_view url,
                                        const std::optional<std::string>& body);

// The status and the body text of everything the server sent. A body shorter than the head's one
// valid Content-Length means the stream ended early: "read failed: response truncated".
Result<TorResponse> parse_response(std::string_view received, bool head_request);

// Writes the request on a stream from `open_stream` and reads the answer. The stream type offers
// write_all, flush and read_to_end(limit, idle timeout); it is closed when this returns.
template <class OpenStream>
asio::awaitable<Result<TorResponse>> unbounded_exchange(const PreparedRequest& request, OpenStream& open_stream) {
    auto stream = co_await open_stream(request.host, request.port);
    if (!stream) co_return error("onion connect failed: " + stream.error());
    if (auto written = co_await stream->write_all(request.bytes); !written) {
        co_return error("write failed: " + written.error());
    }
    if (auto flushed = co_await stream->flush(); !flushed) co_return error("flush failed: " + flushed.error());
    auto received = co_await stream->read_to_end(response_limit, idle_limit);
    if (!received) co_return error("read failed: " + received.error());
    co_return parse_response(*received, request.head_request);
}

// The exchange within `bounds`: refused when every slot is taken, and ended (its stream closed) when
// it outlasts the whole-exchange bound.
template <class OpenStream>
asio::awaitable<Result<TorResponse>> exchange(const PreparedRequest& request, OpenStream open_stream,
                                              ExchangeBounds bounds = {}) {
    const auto slot = bounds.in_flight->try_take();
    if (!slot) co_return error("too many requests in flight");
    // A strand of its own: the stream and the deadline race, and the loser's cancellation must not
    // run at the same time as the winner's completion on another thread of a pool.
    auto race = [](const PreparedRequest& request, OpenStream open_stream,
                   std::chrono::milliseconds whole) -> asio::awaitable<std::optional<Result<TorResponse>>> {
        using namespace asio::experimental::awaitable_operators;
        asio::steady_timer deadline(co_await asio::this_coro::executor, whole);
        // Named, not temporaries: GCC 12 destroys some temporaries of a co_await expression twice.
        auto work = unbounded_exchange(request, open_stream);
        auto expiry = deadline.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        auto outcome = co_await (std::move(work) || std::move(expiry));
        if (outcome.index() == 1) co_return Result<TorResponse>(error("request timed out"));
        co_return std::move(std::get<0>(outcome));
    };
    auto own_strand = asio::make_strand(co_await asio::this_coro::executor);
    auto raced = race(request, std::move(open_stream), bounds.whole);
    // co_spawn hands its result back through a default-constructed value, hence the optional.
    co_return std::move(*co_await asio::co_spawn(own_strand, std::move(raced), asio::use_awaitable));
}

// Parses the URL, obtains the shared Tor client (bootstrapped from `settings` when this call has
// to start it) and runs the exchange through it.
asio::awaitable<Result<TorResponse>> onion_request(TorSettingsSource settings, std::string method, std::string url,
                                                   std::optional<std::string> body);

}  // namespace hushbox::tor
