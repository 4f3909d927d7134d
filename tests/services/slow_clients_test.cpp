// Clients that send one byte a second hold only their own connections: 64 of them trickle
// while ordinary requests are answered at once, and each is cut once the whole-request bound
// has passed (for the directory also during the TLS handshake).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/relay_fixture.hpp"

namespace hushbox::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr int kSlowClients = 64;
// Far above the milliseconds an answer takes on loopback, far below the cut.
constexpr auto kPromptAnswer = seconds(3);
// How late after the bound a cut may come and still count.
constexpr auto kCutSlack = seconds(5);

int connect_loopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Connections that each send one byte of an endless request a second, and the time each was
// cut, counted from the first byte of the request that never ends.
class SlowCrowd {
public:
    ~SlowCrowd() {
        stop_ = true;
        if (trickler_.joinable()) trickler_.join();
        for (Member& member : members_) {
            if (member.ssl) SSL_free(member.ssl);
            close(member.fd);
        }
        if (tls_) SSL_CTX_free(tls_);
    }

    // `opening` is sent at once (a whole request, say); the endless one follows.
    void add_plain(int port, const std::string& opening) {
        const int fd = connect_loopback(port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, opening.data(), opening.size(), MSG_NOSIGNAL), static_cast<ssize_t>(opening.size()));
        members_.push_back(Member{fd, nullptr, kEndlessRequest, 0, std::nullopt, std::nullopt});
    }
    // A TLS session is set up first; the endless request goes through it.
    void add_tls(int port) {
        if (!tls_) tls_ = SSL_CTX_new(TLS_client_method());
        const int fd = connect_loopback(port);
        ASSERT_GE(fd, 0);
        SSL* ssl = SSL_new(tls_);
        SSL_set_fd(ssl, fd);
        members_.push_back(Member{fd, ssl, kEndlessRequest, 0, std::nullopt, std::nullopt});
        ASSERT_EQ(SSL_connect(ssl), 1);
    }
    // A handshake that never completes: a record header announcing 512 bytes, then the bytes.
    // Its bound runs from the connection's acceptance, which cannot come before the connect call.
    void add_stalled_handshake(int port) {
        const auto connecting = Clock::now();
        const int fd = connect_loopback(port);
        ASSERT_GE(fd, 0);
        members_.push_back(Member{fd, nullptr, std::string("\x16\x03\x01\x02\x00", 5) + std::string(512, '\0'), 0,
                                  connecting, std::nullopt});
    }

    void start() {
        trickler_ = std::thread([this] { trickle(); });
    }
    std::size_t cut_count() {
        std::lock_guard guard(mutex_);
        std::size_t cut = 0;
        for (const Member& member : members_) cut += member.cut_after.has_value();
        return cut;
    }
    bool wait_until_all_cut(Clock::time_point deadline) {
        while (Clock::now() < deadline) {
            if (cut_count() == members_.size()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return cut_count() == members_.size();
    }
    std::vector<Clock::duration> cut_times() {
        std::lock_guard guard(mutex_);
        std::vector<Clock::duration> times;
        for (const Member& member : members_) times.push_back(member.cut_after.value_or(Clock::duration::max()));
        return times;
    }

private:
    inline static const std::string kEndlessRequest =
        "GET /v1/relay/poll/" + std::string(64, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(4096, 'z');

    struct Member {
        int fd;
        SSL* ssl;
        std::string trickle;
        std::size_t sent = 0;
        std::optional<Clock::time_point> started;
        std::optional<Clock::duration> cut_after;
    };

    void send_next_byte(Member& member) {
        const char* byte = member.trickle.data() + member.sent++ % member.trickle.size();
        if (!member.started) member.started = Clock::now();
        if (member.ssl) {
            SSL_write(member.ssl, byte, 1);
        } else {
            send(member.fd, byte, 1, MSG_NOSIGNAL);
        }
    }

    // A cut shows as the end of the stream or a reset; answers to the opening are read past.
    bool was_cut(const Member& member) {
        char buffer[4096];
        while (true) {
            const ssize_t n = recv(member.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) continue;
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }

    void trickle() {
        auto next_byte = Clock::now();
        while (!stop_ && cut_count() < members_.size()) {
            std::vector<pollfd> watched;
            std::vector<Member*> owners;
            {
                std::lock_guard guard(mutex_);
                for (Member& member : members_) {
                    if (member.cut_after) continue;
                    if (Clock::now() >= next_byte) send_next_byte(member);
                    watched.push_back({member.fd, POLLIN, 0});
                    owners.push_back(&member);
                }
            }
            if (Clock::now() >= next_byte) next_byte += seconds(1);
            poll(watched.data(), watched.size(), 100);
            std::lock_guard guard(mutex_);
            for (std::size_t i = 0; i < watched.size(); ++i) {
                if (watched[i].revents != 0 && was_cut(*owners[i])) {
                    owners[i]->cut_after = Clock::now() - *owners[i]->started;
                }
            }
        }
    }

    std::vector<Member> members_;
    SSL_CTX* tls_ = nullptr;
    std::mutex mutex_;
    std::thread trickler_;
    std::atomic<bool> stop_ = false;
};

// Runs `request` a few times while the crowd trickles; each must be answered promptly and all
// before any slow connection is cut.
template <class Request>
void expect_prompt_answers_beside(SlowCrowd& crowd, Request request) {
    for (int i = 0; i < 5; ++i) {
        const auto begun = Clock::now();
        request();
        EXPECT_LT(Clock::now() - begun, kPromptAnswer) << "request " << i;
    }
    EXPECT_EQ(crowd.cut_count(), 0u) << "answers came only after slow clients were cut";
}

void expect_cut_after(SlowCrowd& crowd, Clock::duration bound) {
    EXPECT_TRUE(crowd.wait_until_all_cut(Clock::now() + bound + kCutSlack));
    for (const Clock::duration took : crowd.cut_times()) {
        EXPECT_GE(took, bound);
        EXPECT_LE(took, bound + kCutSlack);
    }
}

TEST(SlowClients, TheRelayAnswersOthersAndCutsTricklersAfterTenSeconds) {
    TempFolder folder;
    ServiceProcess relay(HUSHBOX_RELAY_BIN, relay_arguments(folder), folder.path());
    relay.start();
    const std::string token = token_for("prompt");
    const std::string challenge = "GET /v1/relay/challenge HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    SlowCrowd crowd;
    // A quarter first has a request answered, then trickles the next on the kept-alive connection.
    for (int i = 0; i < kSlowClients; ++i) crowd.add_plain(relay.port(), i % 4 == 0 ? challenge : "");
    crowd.start();

    auto client = relay_client(relay.port());
    const auto delivered = deliver(*client, token, "through the crowd");
    ASSERT_TRUE(delivered) << "no answer beside the slow clients";
    ASSERT_EQ(delivered->status, 200);
    expect_prompt_answers_beside(crowd, [&] {
        auto fresh = relay_client(relay.port());
        const auto frames = poll_frames(*fresh, owner_for("prompt"));
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(unframe(frames[0]), "through the crowd");
    });
    expect_cut_after(crowd, seconds(10));
    EXPECT_EQ(relay.stop(), 0);
}

TEST(SlowClients, TheDirectoryAnswersOthersAndCutsTricklersAndStalledHandshakesAfterFiveSeconds) {
    TempFolder folder;
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, directory_arguments(folder), folder.path());
    directory.start();
    const std::string address = "prompt@" + kMailDomain;
    const std::string body = registration_body(address, "prompt");
    SlowCrowd crowd;
    for (int i = 0; i < kSlowClients; ++i) {
        if (i % 2 == 0) {
            crowd.add_tls(directory.port());
        } else {
            crowd.add_stalled_handshake(directory.port());
        }
    }
    crowd.start();

    auto client = directory_client(directory.port(), certs_file("ca.crt"));
    const auto registered =
        client->Post(entry_path(address), body, "application/json");
    ASSERT_TRUE(registered) << "no answer beside the slow clients";
    ASSERT_EQ(registered->status, 200);
    expect_prompt_answers_beside(crowd, [&] {
        auto fresh = directory_client(directory.port(), certs_file("ca.crt"));
        expect_entry_verifies(json_of(fresh->Get(entry_path(address))), address, directory_public_key(folder));
    });
    expect_cut_after(crowd, seconds(5));
    EXPECT_EQ(directory.stop(), 0);
}

}  // namespace
}  // namespace hushbox::test
