#pragma once
// Our Tor client: a tor daemon we start, own and bootstrap, and streams through it. A tor that
// exits after bootstrapping (crash, killed) is started again by the next stream request.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/tor/bootstrap_status.hpp"
#include "platform/tor/tor_settings.hpp"
#include "platform/tor/tor_stream.hpp"

namespace hushbox::tor_layer {

class TorClient {
public:
    struct Daemon;
    struct Launch;  // what starting tor again takes
    TorClient(std::shared_ptr<Daemon> daemon, std::unique_ptr<Launch> launch);
    ~TorClient();  // stops tor
    TorClient(const TorClient&) = delete;
    TorClient& operator=(const TorClient&) = delete;

    // A stream to host:port through Tor, onion services included; the host name is resolved
    // inside Tor. Safe to call from many coroutines at once; the stream runs on the caller's
    // executor.
    asio::awaitable<Result<TorStream>> open_stream(std::string host, std::uint16_t port) const;

    // The current tor daemon's process id.
    long process_id() const;

private:
    std::shared_ptr<Daemon> current() const;
    // The running daemon, started again first when the current one has exited.
    asio::awaitable<Result<std::shared_ptr<Daemon>>> live_daemon() const;

    std::unique_ptr<Launch> launch_;
    mutable std::mutex mutex_;
    mutable std::shared_ptr<Daemon> daemon_;
};

// Receives the client's notices worth a log line.
using NoticeSink = std::function<void(std::string_view)>;
// Receives the bootstrap's status at the start and at every status event until it ends: the
// highest progress so far, with tor's latest warning. Called on the bootstrap's own strand.
using ProgressSink = std::function<void(const BootstrapStatus&)>;

// Starts tor with `settings`, takes ownership of it and waits until it has bootstrapped.
// Failures are one line of text: tor missing, tor exited (with its last error line),
// control authentication failed, bootstrap stalled (with tor's summary), ...
asio::awaitable<Result<std::shared_ptr<TorClient>>> bootstrap(
    asio::any_io_executor executor, TorSettings settings, NoticeSink notice = {}, ProgressSink progress = {});

}  // namespace hushbox::tor_layer
