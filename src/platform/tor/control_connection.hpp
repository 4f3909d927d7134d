#pragma once
// tor's control protocol over its UNIX control socket: one command at a time, replies
// read line by line, asynchronous event lines (650) kept apart for the caller.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace hushbox::tor_layer {

class ControlConnection {
public:
    explicit ControlConnection(asio::any_io_executor executor);

    asio::awaitable<Result<void>> connect(const std::filesystem::path& socket);
    // Sends one command line; answers the reply's lines (status code included) when the
    // status is 250, else the final reply line as the error.
    asio::awaitable<Result<std::vector<std::string>>> command(std::string_view line);
    // The next event line, waiting at most `timeout`; "timed out" when none came.
    asio::awaitable<Result<std::string>> next_event(std::chrono::milliseconds timeout);
    void close();

private:
    asio::awaitable<Result<std::string>> read_line();

    asio::local::stream_protocol::socket socket_;
    std::string buffer_;
    std::deque<std::string> events_;  // 650 lines that arrived while a reply was read
};

}  // namespace hushbox::tor_layer
