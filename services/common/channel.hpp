#pragma once
// One accepted connection, plain or TLS, in non-blocking mode: every wait on the peer has an end,
// so a client that sends or reads slowly can hold its connection only for a bounded time.
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

namespace hushbox::services {

using Clock = std::chrono::steady_clock;

struct Received {
    enum class Kind { Data, Closed, TimedOut, Failed };
    Kind kind;
    std::size_t size = 0;
};

class Channel {
public:
    virtual ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Waits until `deadline` at most for some bytes.
    virtual Received receive(char* buffer, std::size_t size, Clock::time_point deadline) = 0;
    // Sends all of `bytes`, waiting at most `stall` each time the peer is not taking more.
    virtual bool send_all(std::string_view bytes, std::chrono::milliseconds stall) = 0;
    // Bytes already received and decrypted, waiting to be read without touching the socket.
    virtual bool has_buffered() const { return false; }
    int socket() const { return socket_; }

protected:
    explicit Channel(int socket) : socket_(socket) {}
    // False when the deadline passed before the socket was ready for `events`.
    bool wait(short events, Clock::time_point deadline) const;

private:
    int socket_;
};

// Takes ownership of `socket` (closes it) whether or not a channel comes back.
std::unique_ptr<Channel> plain_channel(int socket);
// Runs the TLS handshake, which must finish by `deadline`; nothing when it does not.
std::unique_ptr<Channel> tls_channel(int socket, SSL_CTX* context, Clock::time_point deadline);

}  // namespace hushbox::services
