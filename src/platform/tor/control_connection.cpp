/*
 * Talks to tor over a UNIX stream socket, one CRLF line at a time. command() writes a request and
 * gathers lines until the reply ends, queuing events that come in between; next_event() empties
 * that queue before it reads the socket. Both use read_line() and its buffer_, so one call must
 * finish before another starts, and connect() has to succeed first.
 */
#include "platform/tor/control_connection.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace hushbox::tor_layer {
namespace {

// Hands the error code back as a value instead of throwing, so failures can become a Result.
constexpr auto as_result = asio::experimental::as_tuple(asio::use_awaitable);
// Bounds what a misbehaving peer can make us buffer for one line.
constexpr std::size_t max_line = 64 * 1024;

bool is_event(std::string_view line) { return line.starts_with("650"); }
// "250-..." and "250+..." continue a reply; "250 ..." ends it.
bool ends_reply(std::string_view line) { return line.size() >= 4 && line[3] == ' '; }

}  // namespace

ControlConnection::ControlConnection(asio::any_io_executor executor) : socket_(executor) {}

asio::awaitable<Result<void>> ControlConnection::connect(const std::filesystem::path& socket) {
    const asio::local::stream_protocol::endpoint endpoint(socket.string());
    auto [failure] = co_await socket_.async_connect(endpoint, as_result);
    if (failure) co_return error(failure.message());
    co_return Result<void>{};
}

asio::awaitable<Result<std::string>> ControlConnection::read_line() {
    auto [failure, length] =
        co_await asio::async_read_until(socket_, asio::dynamic_buffer(buffer_, max_line), "\r\n", as_result);
    if (failure == asio::error::eof) co_return error("tor closed the control connection");
    if (failure) co_return error(failure.message());
    // The length includes the CRLF: "250 OK\r\n" gives 8 and a line of 6. Bytes beyond it belong
    // to later lines and stay in buffer_.
    std::string line = buffer_.substr(0, length - 2);
    buffer_.erase(0, length);
    co_return line;
}

asio::awaitable<Result<std::vector<std::string>>> ControlConnection::command(std::string_view line) {
    std::string request(line);
    request += "\r\n";
    auto [failure, written] = co_await asio::async_write(socket_, asio::buffer(request), as_result);
    if (failure) co_return error(failure.message());

    std::vector<std::string> reply;
    for (;;) {
        auto next = co_await read_line();
        if (!next) co_return Error{next.error()};
        // Must come before the ends_reply test: "650 ..." also has a blank in fourth place and
        // would end the reply early.
        if (is_event(*next)) {
            events_.push_back(std::move(*next));
            continue;
        }
        const bool last = ends_reply(*next);
        reply.push_back(std::move(*next));
        if (last) break;
    }
    if (!reply.back().starts_with("250")) co_return error(reply.back());
    co_return reply;
}

asio::awaitable<Result<std::string>> ControlConnection::next_event(std::chrono::milliseconds timeout) {
    using namespace asio::experimental::awaitable_operators;
    if (!events_.empty()) {
        std::string event = std::move(events_.front());
        events_.pop_front();
        co_return event;
    }
    asio::steady_timer deadline(socket_.get_executor(), timeout);
    for (;;) {
        // Whichever finishes first cancels the other; index 1 is the timer.
        auto outcome = co_await (read_line() || deadline.async_wait(as_result));
        if (outcome.index() == 1) co_return error("timed out");
        auto line = std::get<0>(std::move(outcome));
        // Lines that are neither events nor failures are dropped, and the wait goes on against the
        // same deadline.
        if (!line || is_event(*line)) co_return line;
    }
}

void ControlConnection::close() {
    asio::error_code ignored;
    socket_.close(ignored);
}

}  // namespace hushbox::tor_layer
