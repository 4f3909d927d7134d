// onion_request's exchange against a real loopback server, reached through a stream provider that
// opens plain TCP instead of a Tor stream.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "tor/client.hpp"
#include "tor/onion_request.hpp"

namespace hushbox::tor {
namespace {

using asio::ip::tcp;

// Plain TCP with the stream interface that exchange() expects.
class TcpStream {
public:
    explicit TcpStream(tcp::socket socket) : socket_(std::move(socket)) {}
    asio::awaitable<Result<void>> write_all(std::string_view bytes) {
        auto [failure, written] = co_await asio::async_write(socket_, asio::buffer(bytes), asio::experimental::as_tuple(asio::use_awaitable));
        if (failure) co_return error(failure.message());
        co_return Result<void>{};
    }
    asio::awaitable<Result<void>> flush() { co_return Result<void>{}; }
    asio::awaitable<Result<std::string>> read_to_end(std::size_t limit, std::chrono::milliseconds) {
        std::string received;
        char chunk[4096];
        for (;;) {
            auto [failure, n] = co_await socket_.async_read_some(asio::buffer(chunk), asio::experimental::as_tuple(asio::use_awaitable));
            received.append(chunk, n);
            if (received.size() > limit) co_return error("response too large");
            if (failure == asio::error::eof) co_return received;
            if (failure) co_return error(failure.message());
        }
    }

private:
    tcp::socket socket_;
};

// Accepts one connection, records what arrives until the request is complete, answers, closes.
struct OneShotServer {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
    std::string received;

    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

    void serve(std::string answer) {
        tcp::socket peer = acceptor.accept();
        char chunk[4096];
        asio::error_code failure;
        while (!failure) {
            const size_t n = peer.read_some(asio::buffer(chunk), failure);
            received.append(chunk, n);
            const size_t head_end = received.find("\r\n\r\n");
            if (head_end == std::string::npos) continue;
            const size_t length_at = received.find("Content-Length: ");
            const size_t length = std::stoul(received.substr(length_at + 16));
            if (received.size() >= head_end + 4 + length) break;
        }
        asio::write(peer, asio::buffer(answer), failure);
        peer.shutdown(tcp::socket::shutdown_both, failure);
    }
};

struct Outcome {
    Result<TorResponse> response;
    std::string server_saw;
    std::string host_asked;
    std::uint16_t port_asked = 0;
};

Outcome run_exchange(const std::string& method, const std::string& url, std::optional<std::string> body,
                     std::string answer) {
    OneShotServer server;
    auto served = std::async(std::launch::async, [&] { server.serve(answer); });
    auto request = prepare_request(method, url, body);
    EXPECT_TRUE(request.ok()) << (request.ok() ? "" : request.error());
    Outcome outcome{error("not run"), {}, {}, 0};
    asio::io_context client_io;
    auto open_tcp = [&](const std::string& host, std::uint16_t port) -> asio::awaitable<Result<TcpStream>> {
        outcome.host_asked = host;
        outcome.port_asked = port;
        tcp::socket socket(client_io);
        auto [failure] = co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), server.port()),
                                                       asio::experimental::as_tuple(asio::use_awaitable));
        if (failure) co_return error(failure.message());
        co_return TcpStream(std::move(socket));
    };
    auto run = [&]() -> asio::awaitable<void> { outcome.response = co_await exchange(*request, open_tcp); };
    asio::co_spawn(client_io, run, asio::detached);
    client_io.run();
    served.get();
    outcome.server_saw = server.received;
    return outcome;
}

std::string head(std::string_view request_line, std::string_view host, size_t length) {
    return std::string(request_line) + "\r\nHost: " + std::string(host) +
           "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

TEST(OnionRequest, SendsExactlyTheRequestBytes) {
    struct Case {
        std::string method, url;
        std::optional<std::string> body;
        std::string expected_bytes, expected_host;
        std::uint16_t expected_port;
    };
    const std::string json = "{\"to\":\"b\xC3\xB6\x62\"}";  // "böb": 12 characters, 13 bytes
    const std::vector<Case> cases = {
        {"GET", "http://abc.onion", std::nullopt, head("GET / HTTP/1.1", "abc.onion", 0), "abc.onion", 80},
        {"POST", "http://abc.onion/v1/relay/deliver", json,
         head("POST /v1/relay/deliver HTTP/1.1", "abc.onion", 13) + json, "abc.onion", 80},
        {"GET", "http://abc.onion/a/b?x=1&y=2#frag", std::nullopt, head("GET /a/b?x=1&y=2 HTTP/1.1", "abc.onion", 0),
         "abc.onion", 80},
        {"GET", "http://abc.onion/path?", std::nullopt, head("GET /path? HTTP/1.1", "abc.onion", 0), "abc.onion", 80},
        {"GET", "http://abc.onion:8080/", std::nullopt, head("GET / HTTP/1.1", "abc.onion", 0), "abc.onion", 8080},
        {"GET", "http://abc.onion:80/", std::nullopt, head("GET / HTTP/1.1", "abc.onion", 0), "abc.onion", 80},
        {"GET", "http://ABC.Onion/X", std::nullopt, head("GET /X HTTP/1.1", "abc.onion", 0), "abc.onion", 80},
        {"GET", "http://user:pw@abc.onion/", std::nullopt, head("GET / HTTP/1.1", "abc.onion", 0), "abc.onion", 80},
        {"GET", "http://example.com/", "", head("GET / HTTP/1.1", "example.com", 0), "example.com", 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const Outcome outcome = run_exchange(c.method, c.url, c.body, "HTTP/1.1 200 OK\r\n\r\n");
        ASSERT_TRUE(outcome.response.ok()) << outcome.response.error();
        EXPECT_EQ(outcome.server_saw, c.expected_bytes);
        EXPECT_EQ(outcome.host_asked, c.expected_host);
        EXPECT_EQ(outcome.port_asked, c.expected_port);
    }
}

TEST(OnionRequest, AnswersEveryStatusAndKeepsTheBodyRaw) {
    struct Case {
        std::string answer;
        std::uint16_t status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n\r\n{\"error\":\"no\"}", 404, "{\"error\":\"no\"}"},
        {"HTTP/1.1 500 Internal Server Error\r\n\r\nboom", 500, "boom"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabcdef", 200, "abcdef"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200, "3\r\nabc\r\n0\r\n\r\n"},
        {"HTTP/1.1 200 OK\r\n\r\nbad \xFF\xFE bytes", 200, "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
        {"HTTP/1.0 204 No Content\n\n", 204, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        const Outcome outcome = run_exchange("GET", "http://abc.onion/", std::nullopt, c.answer);
        ASSERT_TRUE(outcome.response.ok()) << outcome.response.error();
        EXPECT_EQ(outcome.response->status, c.status);
        EXPECT_EQ(outcome.response->body, c.body);
    }
}

// The stream's end looks the same whether the server finished or Tor cut the stream, so a body
// shorter than the one length its head declares is a failed read. Without one valid length
// (RFC 9110 section 8.6, RFC 9112 section 6.3) the body is returned as it came.
TEST(OnionRequest, ABodyShorterThanItsContentLengthIsATruncatedRead) {
    struct Case {
        std::string method, answer;
        std::optional<std::string> body;  // none: "read failed: response truncated"
    };
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::vector<Case> cases = {
        {"GET", ok + "Content-Length: 10\r\n\r\nabc", std::nullopt},
        {"POST", ok + "content-length: 4\r\n\r\nabc", std::nullopt},
        {"GET", ok + "Content-Length: 010\r\n\r\nabc", std::nullopt},
        {"GET", ok + "Content-Length: 10\r\nX: y\r\nContent-Length: 10\r\n\r\nabc", std::nullopt},
        {"GET", ok + "Content-Length: 10, 10\r\n\r\nabc", std::nullopt},
        {"GET", ok + "Content-Length: 99999999999999999999999\r\n\r\nabc", std::nullopt},
        {"GET", "HTTP/1.1 404 Not Found\r\nContent-Length: 20\r\n\r\n{\"error\":", std::nullopt},
        {"GET", ok + "Content-Length: 3\r\n\r\nabc", "abc"},
        {"GET", ok + "Content-Length: 003\r\n\r\nabc", "abc"},
        {"GET", ok + "Content-Length: 3, 3\r\nContent-Length: 3\r\n\r\nabc", "abc"},
        // Not one valid Content-Length: returned as it came.
        {"GET", ok + "Content-Length: 10\r\nContent-Length: 3\r\n\r\nabc", "abc"},
        {"GET", ok + "Content-Length: 10, 3\r\n\r\nabc", "abc"},
        {"GET", ok + "Content-Length: 10,\r\n\r\nabc", "abc"},
        {"GET", ok + "Content-Length: ten\r\n\r\nabc", "abc"},
        {"GET", ok + "Content-Length: -10\r\n\r\nabc", "abc"},
        {"GET", ok + "Content-Length: +10\r\n\r\nabc", "abc"},
        {"GET", ok + "Content-Length: 1 0\r\n\r\nabc", "abc"},
        {"GET", ok + "Content-Length: 0x10\r\n\r\nabc", "abc"},
        {"GET", ok + "Content-Length:\r\n\r\nabc", "abc"},
        {"GET", ok + "Transfer-Encoding: chunked\r\nContent-Length: 100\r\n\r\n3\r\nabc\r\n", "3\r\nabc\r\n"},
        // Answers that never have a body, whatever length they name.
        {"HEAD", ok + "Content-Length: 10\r\n\r\n", ""},
        {"GET", "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n", ""},
        {"GET", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.answer);
        const Outcome outcome = run_exchange(c.method, "http://abc.onion/", std::nullopt, c.answer);
        if (!c.body) {
            ASSERT_FALSE(outcome.response.ok());
            EXPECT_EQ(outcome.response.error(), "read failed: response truncated");
            continue;
        }
        ASSERT_TRUE(outcome.response.ok()) << outcome.response.error();
        EXPECT_EQ(outcome.response->body, *c.body);
    }
}

TEST(OnionRequest, MalformedOrMissingHeadsFailWithTheirTexts) {
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 33; ++i) many += "X-Field-" + std::to_string(i) + ": v\r\n";
    many += "\r\n";
    struct Case {
        std::string answer, error;
    };
    const std::vector<Case> cases = {
        {"", "incomplete HTTP response headers"},
        {"HTTP/1.1 200 OK\r\nX: y\r\n", "incomplete HTTP response headers"},
        {many, "bad HTTP response: too many headers"},
        {"HTTP/1.1 2x0 OK\r\n\r\n", "bad HTTP response: invalid response status"},
        {"HTTX/1.1 200 OK\r\n\r\n", "bad HTTP response: invalid HTTP version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 30));
        const Outcome outcome = run_exchange("GET", "http://abc.onion/", std::nullopt, c.answer);
        ASSERT_FALSE(outcome.response.ok());
        EXPECT_EQ(outcome.response.error(), c.error);
    }
}

TEST(OnionRequest, UrlAndMethodProblemsFailBeforeAnyStreamIsOpened) {
    struct Case {
        std::string method, url, error;
    };
    const std::vector<Case> cases = {
        {"GET", "not a url", "invalid url: relative URL without a base"},
        {"GET", "http://abc.onion:99999/", "invalid url: invalid port number"},
        {"GET", "http://[::1/", "invalid url: invalid IPv6 address"},
        {"GET", "mailto:someone@example.com", "url has no host"},
        {"GET", "https://abc.onion/", "invalid url: only http URLs are supported"},
        {"GET /x HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET", "http://abc.onion/", "invalid method: GET /x HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET"},
        {"", "http://abc.onion/", "invalid method: "},
    };
    static bool settings_asked = false;
    const TorSettingsSource settings = [] {
        settings_asked = true;
        return tor_layer::TorSettings{};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::optional<Result<TorResponse>> answer;
        asio::io_context io;
        auto call = [&]() -> asio::awaitable<void> { answer = co_await onion_request(settings, c.method, c.url, {}); };
        asio::co_spawn(io, call, asio::detached);
        io.run();
        ASSERT_TRUE(answer.has_value());
        ASSERT_FALSE(answer->ok());
        EXPECT_EQ(answer->error(), c.error);
    }
    EXPECT_FALSE(settings_asked) << "no bootstrap was demanded";
    EXPECT_EQ(CLIENT.get(), nullptr);
}

}  // namespace
}  // namespace hushbox::tor
