// Streams through a SOCKS server on a UNIX socket that plays tor's part: the request it
// sees, replies of every address type, failure codes, and reading to the end with limits.
#include "platform/tor/tor_stream.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "tests/tor/fake_socks_server.hpp"

namespace hushbox::tor_layer {
namespace {

using asio::local::stream_protocol;
using testing_support::FakeSocksServer;
using namespace std::chrono_literals;

// Runs open_socks_stream and read_to_end against a scripted SOCKS server in the same process and
// checks the bytes or the error text that comes out. A test gives the server a responder, which
// decides what follows the client's request: a reply, a payload, silence or a close. Client and
// server share one io_context, and io.run() drives both until neither has work left, so results
// are read only after it returns.
FakeSocksServer::Respond reply_then(std::string reply, std::string payload = {}) {
    // Captured by value, since the responder runs after this function has returned.
    return [reply, payload](stream_protocol::socket& socket) -> asio::awaitable<void> {
        // Reply and payload go out in one write, so the client may receive the first data together
        // with the end of the reply and must not drop it.
        co_await asio::async_write(socket, asio::buffer(reply + payload), asio::use_awaitable);
        // The close is the end of stream that read_to_end waits for.
        socket.close();
    };
}

// Takes ints so that values above 127, such as 0xF0, need no cast at the call; zero bytes are
// kept, as the text is built byte by byte.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text.push_back(char(v));
    return text;
}

// Opens a stream through `server` and reads it to the end.
Result<std::string> fetch(asio::io_context& io, FakeSocksServer& server, std::string host, std::uint16_t port,
                          std::size_t limit = 1 << 20, std::chrono::milliseconds idle = 5s, bool tor_gone = false) {
    // Filled by the coroutine on either path, and read once io.run() has returned. The coroutine's
    // references to this function's locals hold for the same reason.
    std::optional<Result<std::string>> outcome;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // The last argument is how the stream asks whether tor is gone; here the answer is
            // fixed by the caller.
            auto stream = co_await open_socks_stream(io.get_executor(), server.path(), host, port,
                                                  [tor_gone] { return tor_gone; });
            if (!stream) {
                outcome.emplace(Error{stream.error()});
                co_return;
            }
            outcome.emplace(co_await stream->read_to_end(limit, idle));
        },
        asio::detached);
    io.run();
    return std::move(*outcome);
}

TEST(TorStream, EveryRequestNamesTheHostAndNeverAnAddress) {
    for (const std::string host : {"abcdefghijklmnop.onion", "relay.example", "127.0.0.1", "[::1]"}) {
        asio::io_context io;
        // A SOCKS5 success reply: version 5, status 0, a reserved byte, address type 1, four
        // address bytes and two port bytes.
        FakeSocksServer server(io, reply_then(bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0})));
        ASSERT_TRUE(fetch(io, server, host, 8080));
        ASSERT_TRUE(server.seen());
        EXPECT_EQ(server.seen()->address_type, 3) << host;
        EXPECT_EQ(server.seen()->host, host);
        EXPECT_EQ(server.seen()->port, 8080);
    }
}

TEST(TorStream, DataStartsRightAfterTheReplyWhateverItsAddressType) {
    const std::string payload = "HTTP/1.1 200 OK\r\n\r\nhello";
    // The replies differ in length: 4 + 4 + 2 = 10 bytes for IPv4, 4 + 16 + 2 = 22 for IPv6, and 4
    // + 1 + 3 + 2 = 10 for the name "abc". A reader that took 10 bytes each time would leave 12
    // bytes of the IPv6 reply in front of the payload.
    const std::string ipv6_reply = bytes({5, 0, 0, 4}) + std::string(16, '\x01') + bytes({0, 80});
    for (const std::string& reply : {bytes({5, 0, 0, 1, 10, 0, 0, 1, 0, 80}), ipv6_reply,
                                     bytes({5, 0, 0, 3, 3, 'a', 'b', 'c', 0, 80})}) {
        asio::io_context io;
        FakeSocksServer server(io, reply_then(reply, payload));
        auto received = fetch(io, server, "service.onion", 80);
        ASSERT_TRUE(received) << received.error();
        EXPECT_EQ(*received, payload) << "reply of " << reply.size() << " bytes";
    }
}

TEST(TorStream, FailureRepliesBecomeTheirDescription) {
    struct Case {
        std::string reply;
        std::string description;
    };
    // The second byte is the status. The first two codes are tor's extended ones, the third is
    // plain SOCKS5, and the last reply breaks off after two bytes.
    for (const Case& c : {Case{bytes({5, 0xF0, 0, 1, 0, 0, 0, 0, 0, 0}), "onion service descriptor can not be found"},
                          Case{bytes({5, 0xF6, 0, 1, 0, 0, 0, 0, 0, 0}), "onion service invalid address"},
                          Case{bytes({5, 0x05, 0, 1, 0, 0, 0, 0, 0, 0}), "connection refused"},
                          Case{bytes({5, 0}), "the SOCKS proxy closed the connection"}}) {
        asio::io_context io;
        FakeSocksServer server(io, reply_then(c.reply));
        auto received = fetch(io, server, "service.onion", 80);
        ASSERT_FALSE(received);
        EXPECT_EQ(received.error(), c.description);
    }
}

TEST(TorStream, NoSocksSocketIsAConnectFailure) {
    asio::io_context io;
    std::optional<Result<TorStream>> stream;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            stream.emplace(co_await open_socks_stream(io.get_executor(), "/nonexistent/socks", "a.onion", 80, {}));
        },
        asio::detached);
    io.run();
    ASSERT_FALSE(*stream);
    EXPECT_TRUE(stream->error().starts_with("cannot reach tor's SOCKS socket: ")) << stream->error();
}

// tor normally answers within its own SocksTimeout; should it stay silent, or stop halfway
// through its reply, the wait still ends and tor's side of the connection is closed.
TEST(TorStream, ASocksHandshakeThatTorNeverFinishesEndsAtTheAnswerBound) {
    struct Case {
        std::string name;
        std::string partial_reply;
    };
    // The second reply announces a 200-byte name and sends one byte of it, so the bound has to
    // cover the whole reply and not just its start.
    for (const Case& c : {Case{"no reply to the CONNECT", ""}, Case{"half a reply", bytes({5, 0, 0, 3, 200, 'a'})}}) {
        asio::io_context io;
        bool closed = false;
        FakeSocksServer server(io, [&](stream_protocol::socket& socket) -> asio::awaitable<void> {
            co_await asio::async_write(socket, asio::buffer(c.partial_reply), asio::use_awaitable);
            char byte = 0;
            // Nothing more is sent by the client, so this read ends when the client closes its
            // side. as_tuple returns that as a value; an exception would skip the next line.
            co_await asio::async_read(socket, asio::buffer(&byte, 1), asio::experimental::as_tuple(asio::use_awaitable));
            closed = true;
        });
        std::optional<Result<TorStream>> stream;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                stream.emplace(co_await open_socks_stream(io.get_executor(), server.path(), "a.onion", 80, {}, 200ms));
            },
            asio::detached);
        io.run();
        ASSERT_TRUE(stream) << c.name;
        ASSERT_FALSE(*stream) << c.name;
        EXPECT_EQ(stream->error(), "tor gave no answer to the stream request") << c.name;
        EXPECT_TRUE(closed) << c.name;
    }
}

TEST(TorStream, AStreamCutOffByTorsExitIsAnError) {
    asio::io_context io;
    FakeSocksServer server(io, reply_then(bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), "HTTP/1.1 200 OK\r\n\r\npart"));
    // The same end of stream counts as a complete answer when tor is alive. With tor gone the
    // partial body is dropped for an error.
    EXPECT_EQ(fetch(io, server, "a.onion", 80, 1 << 20, 5s, true).error(), "tor exited");
}

TEST(TorStream, ReadingStopsAtTheSizeLimit) {
    asio::io_context io;
    // One byte over the limit fails, while exactly 1000 bytes pass below.
    FakeSocksServer server(io, reply_then(bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), std::string(1001, 'x')));
    EXPECT_EQ(fetch(io, server, "a.onion", 80, 1000).error(), "response too large");

    // A new context, because one whose run() has finished does not run again without a restart.
    asio::io_context io_at_limit;
    FakeSocksServer exact(io_at_limit, reply_then(bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), std::string(1000, 'x')));
    EXPECT_EQ(fetch(io_at_limit, exact, "a.onion", 80, 1000)->size(), 1000u);
}

TEST(TorStream, ReadingTimesOutOnlyWhenTheStreamStaysIdle) {
    // Bytes every 100 ms keep a 300 ms idle bound from firing; then the server goes quiet.
    asio::io_context io;
    FakeSocksServer server(io, [](stream_protocol::socket& socket) -> asio::awaitable<void> {
        // Named strings, since the buffers only point at them while the writes are suspended.
        const std::string reply = bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), one_byte = "x";
        co_await asio::async_write(socket, asio::buffer(reply), asio::use_awaitable);
        asio::steady_timer tick(socket.get_executor());
        for (int i = 0; i < 6; ++i) {
            tick.expires_after(100ms);
            co_await tick.async_wait(asio::use_awaitable);
            co_await asio::async_write(socket, asio::buffer(one_byte), asio::use_awaitable);
        }
        // Keeps the connection open well past the 300 ms bound; closing it here would be an
        // ordinary end of stream instead of silence.
        tick.expires_after(2s);
        co_await tick.async_wait(asio::use_awaitable);
    });
    EXPECT_EQ(fetch(io, server, "a.onion", 80, 1 << 20, 300ms).error(), "timed out");
}

}  // namespace
}  // namespace hushbox::tor_layer
