/*
 * Opens a stream by connecting to tor's SOCKS socket, a unix socket, and asking there for a host
 * and port. Connecting and the SOCKS exchange share one deadline, and only a socket that got
 * through both becomes a TorStream. From then on the socket carries the stream's own bytes: writes
 * go straight to it, and read_to_end collects the answer until the other side closes. Failures
 * come back as error values with one line of text.
 */
#include "platform/tor/tor_stream.hpp"

#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>

#include "platform/tor/socks5.hpp"
#include "platform/tor/within_deadline.hpp"

namespace hushbox::tor_layer {

// Held through a pointer, so the socket keeps its address when the TorStream is moved.
struct TorStream::Socket {
    asio::local::stream_protocol::socket socket;
};

namespace {

// Makes an operation return its error code as the first tuple element instead of throwing.
constexpr auto as_result = asio::experimental::as_tuple(asio::use_awaitable);

// async_write goes on until all bytes are out or an error occurs. `bytes` is only a view, so the
// caller must keep the data alive until this completes.
asio::awaitable<Result<void>> send(asio::local::stream_protocol::socket& socket, std::string_view bytes) {
    auto [failure, written] = co_await asio::async_write(socket, asio::buffer(bytes), as_result);
    if (failure) co_return error(failure.message());
    if (written != bytes.size()) co_return error("write zero");
    co_return Result<void>{};
}

// Completes only when the whole span is filled; a close before that is an error, even if some
// bytes came.
template <std::size_t N>
asio::awaitable<Result<void>> receive(asio::local::stream_protocol::socket& socket, std::span<std::uint8_t, N> into) {
    auto [failure, read] = co_await asio::async_read(socket, asio::buffer(into.data(), into.size()), as_result);
    if (failure == asio::error::eof) co_return error("the SOCKS proxy closed the connection");
    if (failure) co_return error(failure.message());
    co_return Result<void>{};
}

asio::awaitable<Result<void>> socks_connect(
    asio::local::stream_protocol::socket& socket, std::string_view host, std::uint16_t port) {
    // Built before anything is sent, so a request that can't be made fails without touching the
    // socket.
    auto request = socks5::connect_request(host, port);
    if (!request) co_return Error{request.error()};

    // Kept in a local because send holds only a view of it while suspended.
    const std::string greeting = socks5::greeting();
    if (auto sent = co_await send(socket, greeting); !sent) co_return sent;
    std::array<std::uint8_t, 2> method{};
    if (auto got = co_await receive(socket, std::span(method)); !got) co_return got;
    if (auto accepted = socks5::check_method_reply(method); !accepted) co_return accepted;

    if (auto sent = co_await send(socket, *request); !sent) co_return sent;
    std::array<std::uint8_t, socks5::reply_prefix_length> prefix{};
    // The reply's length depends on the address in it, so a fixed prefix is read first and the
    // length worked out from that. Reading more than the reply would swallow the first bytes of
    // the stream.
    if (auto got = co_await receive(socket, std::span(prefix)); !got) co_return got;
    auto length = socks5::connect_reply_length(prefix);
    if (!length) co_return Error{length.error()};
    // The rest of the bound address and port; the stream's data starts right after it.
    std::array<std::uint8_t, 262> rest{};
    // Relies on the length being no less than the prefix and at most 262 bytes more than it, as
    // first() must stay within `rest`.
    auto rest_span = std::span(rest).first(*length - prefix.size());
    auto [failure, read] = co_await asio::async_read(socket, asio::buffer(rest_span.data(), rest_span.size()), as_result);
    if (failure) co_return error(failure == asio::error::eof ? "the SOCKS proxy closed the connection" : failure.message());
    co_return Result<void>{};
}

// The strings are taken by value so that they live in the coroutine across its suspensions; the
// socket is a reference the caller keeps alive.
asio::awaitable<Result<void>> connect_through_socks(asio::local::stream_protocol::socket& socket, std::string socks_path,
                                                    std::string host, std::uint16_t port) {
    auto [failure] = co_await socket.async_connect(asio::local::stream_protocol::endpoint(socks_path), as_result);
    if (failure) co_return error("cannot reach tor's SOCKS socket: " + failure.message());
    co_return co_await socks_connect(socket, host, port);
}

}  // namespace

TorStream::TorStream(std::unique_ptr<Socket> socket, std::function<bool()> tor_gone)
    : socket_(std::move(socket)), tor_gone_(std::move(tor_gone)) {}
// The moves and the destructor are defined here, where Socket is complete, as unique_ptr needs
// that to delete it.
TorStream::TorStream(TorStream&&) noexcept = default;
TorStream& TorStream::operator=(TorStream&&) noexcept = default;
TorStream::~TorStream() = default;

asio::awaitable<Result<void>> TorStream::write_all(std::string_view bytes) {
    co_return co_await send(socket_->socket, bytes);
}

// Nothing is buffered on our side, so there is nothing to push out.
asio::awaitable<Result<void>> TorStream::flush() { co_return Result<void>{}; }

asio::awaitable<Result<std::string>> TorStream::read_to_end(std::size_t limit, std::chrono::milliseconds idle_timeout) {
    std::string received;
    std::array<char, 16 * 1024> chunk{};
    for (;;) {
        auto some = socket_->socket.async_read_some(asio::buffer(chunk), as_result);
        // The limit applies to each read anew, not to the whole answer: with 30 seconds, a peer
        // that sends something every 20 seconds never times out.
        auto outcome = co_await within_deadline(idle_timeout, std::move(some));
        if (!outcome) co_return error("timed out");
        auto [failure, read] = *outcome;
        if (failure == asio::error::eof) {
            // Tor's death closes the socket just as a finished answer does. Asking here keeps a
            // cut-off answer from being returned as a complete one; without a tor_gone_ function
            // the end is taken as it is.
            if (tor_gone_ && tor_gone_()) co_return error("tor exited");
            co_return received;
        }
        if (failure) co_return error(failure.message());
        // Checked before appending, so `received` never grows past the limit. With a limit of 100
        // and 90 bytes held, 10 more are accepted and 11 fail.
        if (received.size() + read > limit) co_return error("response too large");
        received.append(chunk.data(), read);
    }
}

asio::awaitable<Result<TorStream>> open_socks_stream(asio::any_io_executor executor, std::string socks_path,
                                                    std::string host, std::uint16_t port,
                                                    std::function<bool()> tor_gone, std::chrono::milliseconds answer_limit) {
    // On the heap because the handshake holds a reference to it, and the same object then passes
    // to the TorStream.
    auto socket = std::make_unique<TorStream::Socket>(TorStream::Socket{asio::local::stream_protocol::socket(executor)});
    // This only creates the coroutine; it starts running when it is awaited under the deadline.
    auto handshake = connect_through_socks(socket->socket, std::move(socks_path), std::move(host), port);
    auto connected = co_await within_deadline(answer_limit, std::move(handshake));
    // Two layers of failure: an empty outer result means the time ran out, while an inner error is
    // what the handshake itself reported. In both cases the socket is closed on return.
    if (!connected) co_return error("tor gave no answer to the stream request");
    if (!*connected) co_return Error{connected->error()};
    co_return TorStream(std::move(socket), std::move(tor_gone));
}

}  // namespace hushbox::tor_layer
