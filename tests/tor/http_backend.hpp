#pragma once
// The HTTP server behind the test network's onion service: "/hello" answers a fixed
// response and closes; "/mebibyte" answers a 1 MiB body; "/hold" sends the start of a
// response and keeps the stream open; "/cut" sends the start of a response and closes.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <atomic>
#include <string>

namespace hushbox::testing_support {

inline const std::string hello_response =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 22\r\nConnection: close\r\n\r\nhello through the tor!";
inline const std::string mebibyte_body(1 << 20, 'x');
inline const std::string mebibyte_response =
    "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nConnection: close\r\n\r\n" + mebibyte_body;
inline const std::string held_response_start = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nthe start";
inline const std::string cut_response = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly the start";

class HttpBackend {
public:
    HttpBackend(asio::any_io_executor executor, std::uint16_t port)
        : acceptor_(executor, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), true) {
        asio::co_spawn(executor, accept(), asio::detached);
    }
    ~HttpBackend() {
        asio::error_code ignored;
        acceptor_.close(ignored);
    }

    int held_streams() const { return held_; }

private:
    asio::awaitable<void> accept() {
        for (;;) {
            auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
            asio::co_spawn(acceptor_.get_executor(), answer(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> answer(asio::ip::tcp::socket socket) {
        std::string request;
        co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", asio::use_awaitable);
        // Corked, the last bytes and the close leave together, so the onion service's tor reads
        // the response and its end at once and sends both on without a gap of its own.
        const int cork = 1;
        ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
        if (request.starts_with("GET /hold ")) {
            co_await asio::async_write(socket, asio::buffer(held_response_start), asio::use_awaitable);
            ++held_;
            asio::steady_timer forever(socket.get_executor(), std::chrono::minutes(10));
            co_await forever.async_wait(asio::use_awaitable);
        } else if (request.starts_with("GET /cut ")) {
            co_await asio::async_write(socket, asio::buffer(cut_response), asio::use_awaitable);
        } else if (request.starts_with("GET /mebibyte ")) {
            co_await asio::async_write(socket, asio::buffer(mebibyte_response), asio::use_awaitable);
        } else {
            co_await asio::async_write(socket, asio::buffer(hello_response), asio::use_awaitable);
        }
    }

    asio::ip::tcp::acceptor acceptor_;
    std::atomic<int> held_{0};
};

}  // namespace hushbox::testing_support
