#pragma once
// A byte stream through Tor, opened by a SOCKS5 CONNECT on tor's UNIX SocksPort.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace hushbox::tor_layer {

class TorStream {
public:
    struct Socket;
    // `tor_gone` tells whether tor has died, so that a stream cut off with it is not taken
    // for one the other side ended.
    TorStream(std::unique_ptr<Socket> socket, std::function<bool()> tor_gone);
    TorStream(TorStream&&) noexcept;
    TorStream& operator=(TorStream&&) noexcept;
    ~TorStream();  // closes the stream

    // Writes every byte, continuing after partial writes.
    asio::awaitable<Result<void>> write_all(std::string_view bytes);
    // Nothing is held back on a socket; kept so callers flush where a buffered stream would need it.
    asio::awaitable<Result<void>> flush();
    // Reads until the other side ends the stream. Fails with "response too large" past
    // `limit` bytes, with "timed out" when no byte arrives for `idle_timeout`, and with
    // "tor exited" when the stream ended because tor did.
    asio::awaitable<Result<std::string>> read_to_end(std::size_t limit, std::chrono::milliseconds idle_timeout);

private:
    std::unique_ptr<Socket> socket_;
    std::function<bool()> tor_gone_;
};

// tor answers every stream request within its own SocksTimeout (two minutes), with "TTL expired"
// when no circuit came in time; this bound, a little longer, ends the wait should no answer come.
inline constexpr std::chrono::milliseconds socks_answer_limit = std::chrono::seconds(130);

// Connects to tor's SocksPort at `socks_path` and asks for a stream to host:port, the host
// passed as a name. Errors are one line of text (the reply code's meaning, or the I/O error);
// "tor gave no answer to the stream request" when the handshake outlasts `answer_limit`.
asio::awaitable<Result<TorStream>> open_socks_stream(asio::any_io_executor executor, std::string socks_path,
                                                    std::string host, std::uint16_t port,
                                                    std::function<bool()> tor_gone,
                                                    std::chrono::milliseconds answer_limit = socks_answer_limit);

}  // namespace hushbox::tor_layer
