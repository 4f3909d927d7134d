/*
 * Plays the proxy end of one SOCKS5 exchange, so a client under test can connect without a tor
 * daemon. The constructor binds a socket in a private folder and starts a coroutine, which moves
 * on only while the caller's io_context runs. It handles the greeting and the CONNECT request in
 * wire order, stores what was asked and then hands the open socket to the caller's callback.
 */
#pragma once
// A SOCKS server on a UNIX socket that plays tor's part for one stream.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/tor/short_temp_folder.hpp"

namespace hushbox::testing_support {

struct SeenRequest {
    std::uint8_t address_type = 0;
    std::string host;
    std::uint16_t port = 0;
};

// Accepts one connection, answers the greeting, records the CONNECT and lets `respond`
// write whatever follows.
class FakeSocksServer {
public:
    using stream_protocol = asio::local::stream_protocol;
    using Respond = std::function<asio::awaitable<void>(stream_protocol::socket&)>;

    FakeSocksServer(asio::io_context& io, Respond respond)
        : path_(folder_.path() / "socks"), acceptor_(io) {
        acceptor_ = stream_protocol::acceptor(io, stream_protocol::endpoint(path_.string()));
        asio::co_spawn(io, serve(std::move(respond)), asio::detached);
    }

    std::string path() const { return path_.string(); }
    const std::optional<SeenRequest>& seen() const { return seen_; }

private:
    asio::awaitable<void> serve(Respond respond) {
        auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
        std::array<std::uint8_t, 3> greeting{};
        co_await asio::async_read(socket, asio::buffer(greeting), asio::use_awaitable);
        const std::uint8_t choice[] = {5, 0};
        co_await asio::async_write(socket, asio::buffer(choice), asio::use_awaitable);
        std::array<std::uint8_t, 5> head{};
        co_await asio::async_read(socket, asio::buffer(head), asio::use_awaitable);
        // The fifth byte is the host's length; two port bytes follow the host. For a 7-byte host
        // this reads 9 bytes.
        std::string rest(head[4] + 2, '\0');
        co_await asio::async_read(socket, asio::buffer(rest), asio::use_awaitable);
        // The casts stop a signed char from spreading its sign bit: bytes 0x1F 0x90 give 8080.
        // Stored before `respond` runs, so the callback can already rely on it.
        seen_ = SeenRequest{head[3], rest.substr(0, head[4]),
                            std::uint16_t((std::uint8_t(rest[head[4]]) << 8) | std::uint8_t(rest[head[4] + 1]))};
        co_await respond(socket);
    }

    // Declared first: the path is built from it, and it is destroyed last, after the acceptor has
    // closed.
    ShortTempFolder folder_;
    std::filesystem::path path_;
    stream_protocol::acceptor acceptor_;
    std::optional<SeenRequest> seen_;
};

}  // namespace hushbox::testing_support
