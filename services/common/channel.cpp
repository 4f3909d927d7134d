/*
 * Moves bytes over a connected socket, either directly or through OpenSSL, without blocking for
 * longer than the caller allows. Each operation is tried first, and only when the socket is not
 * ready does it poll and then try again. The TLS variant runs its handshake, reads and writes
 * through one retry loop, which also records whether the session can still be shut down properly.
 * The factory functions switch the socket to non-blocking mode before any transfer, and the
 * channel's destructor closes it.
 */
#include "services/common/channel.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <algorithm>
#include <cerrno>

namespace hushbox::services {
namespace {

// A deadline already past gives 0, so poll checks once without sleeping. The upper clamp keeps the
// value within int; longer waits are made up of several polls.
int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool make_non_blocking(int socket) {
    const int flags = fcntl(socket, F_GETFL, 0);
    return flags >= 0 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

void close_socket(int socket) {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

class PlainChannel final : public Channel {
public:
    explicit PlainChannel(int socket) : Channel(socket) {}
    ~PlainChannel() override { close_socket(socket()); }

    // Reads before polling, so bytes that are already there are returned even when the deadline
    // has passed.
    Received receive(char* buffer, std::size_t size, Clock::time_point deadline) override {
        while (true) {
            const ssize_t n = ::recv(socket(), buffer, size, 0);
            if (n > 0) return {Received::Kind::Data, static_cast<std::size_t>(n)};
            if (n == 0) return {Received::Kind::Closed};
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return {Received::Kind::Failed};
            if (!wait(POLLIN, deadline)) return {Received::Kind::TimedOut};
        }
    }

    // The stall limit starts afresh at each wait, so it bounds the time without progress and not
    // the whole transfer.
    bool send_all(std::string_view bytes, std::chrono::milliseconds stall) override {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE could end the process.
            const ssize_t n = ::send(socket(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
            if (!wait(POLLOUT, Clock::now() + stall)) return false;
        }
        return true;
    }
};

class TlsChannel final : public Channel {
public:
    TlsChannel(int socket, SSL* ssl) : Channel(socket), ssl_(ssl) {}
    ~TlsChannel() override {
        // One attempt at a close_notify; a peer that does not take it gets the plain close.
        if (clean_) SSL_shutdown(ssl_);
        // Freeing the session leaves the descriptor open, because SSL_set_fd does not hand over
        // ownership; the socket is closed separately, after the last use by TLS.
        SSL_free(ssl_);
        close_socket(socket());
    }

    // Repeats an OpenSSL call while it only waits for the socket, up to `deadline`.
    template <class Call>
    int drive(Call call, Clock::time_point deadline, bool& timed_out) {
        timed_out = false;
        while (true) {
            // SSL_get_error also looks at this thread's error queue, so an entry left by earlier
            // work could make a mere wait look like a failure.
            ERR_clear_error();
            const int result = call();
            if (result > 0) return result;
            const int reason = SSL_get_error(ssl_, result);
            if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) {
                // The direction comes from OpenSSL and not from the operation, since a read may
                // need to write first and the other way round.
                if (wait(reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) continue;
                timed_out = true;
                clean_ = false;
                return -1;
            }
            // After a fatal error SSL_shutdown must not be called, so the destructor skips it.
            if (reason != SSL_ERROR_ZERO_RETURN) clean_ = false;
            return reason == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
    }

    bool handshake(Clock::time_point deadline) {
        bool timed_out = false;
        return drive([this] { return SSL_accept(ssl_); }, deadline, timed_out) > 0;
    }

    Received receive(char* buffer, std::size_t size, Clock::time_point deadline) override {
        bool timed_out = false;
        // SSL_read takes an int length; the cap of 1 MiB keeps the conversion in range, and the
        // caller simply gets fewer bytes.
        const int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
        const int n = drive([&] { return SSL_read(ssl_, buffer, chunk); }, deadline, timed_out);
        if (n > 0) return {Received::Kind::Data, static_cast<std::size_t>(n)};
        if (n == 0) return {Received::Kind::Closed};
        return {timed_out ? Received::Kind::TimedOut : Received::Kind::Failed};
    }

    bool send_all(std::string_view bytes, std::chrono::milliseconds stall) override {
        // This is the largest plaintext of one TLS record, so each record gets its own stall
        // deadline.
        constexpr std::size_t kRecord = 16 * 1024;
        while (!bytes.empty()) {
            const int chunk = static_cast<int>(std::min(bytes.size(), kRecord));
            bool timed_out = false;
            // A retried SSL_write must repeat the same data and length; `bytes` and `chunk` change
            // only after it succeeds.
            const int n = drive([&] { return SSL_write(ssl_, bytes.data(), chunk); }, Clock::now() + stall, timed_out);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Decrypted bytes sit inside the SSL object, where polling the socket would not reveal them.
    bool has_buffered() const override { return SSL_pending(ssl_) > 0; }

private:
    SSL* ssl_;
    bool clean_ = true;
};

}  // namespace

Channel::~Channel() = default;

bool Channel::wait(short events, Clock::time_point deadline) const {
    while (true) {
        pollfd entry{socket_, events, 0};
        const int ready = ::poll(&entry, 1, milliseconds_until(deadline));
        // Also true for an error or hang-up on the socket, which the caller's next read or write
        // then reports.
        if (ready > 0) return true;
        if (ready < 0 && errno == EINTR) continue;
        // Poll may return early because of rounding or the clamp, so the clock decides whether
        // time is up.
        if (ready < 0 || Clock::now() >= deadline) return false;
    }
}

std::unique_ptr<Channel> plain_channel(int socket) {
    // Built before the mode change so that its destructor closes the socket if that fails.
    auto channel = std::make_unique<PlainChannel>(socket);
    if (!make_non_blocking(socket)) return nullptr;
    return channel;
}

std::unique_ptr<Channel> tls_channel(int socket, SSL_CTX* context, Clock::time_point deadline) {
    SSL* ssl = SSL_new(context);
    if (ssl == nullptr) {
        // No channel owns the socket yet, so it is closed by hand.
        close_socket(socket);
        return nullptr;
    }
    auto channel = std::make_unique<TlsChannel>(socket, ssl);
    // Non-blocking mode has to come before the handshake, or SSL_accept could block past the
    // deadline. From here on a failure is cleaned up by the channel's destructor.
    if (!make_non_blocking(socket) || SSL_set_fd(ssl, socket) != 1 || !channel->handshake(deadline)) return nullptr;
    return channel;
}

}  // namespace hushbox::services
