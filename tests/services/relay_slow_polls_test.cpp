// Owners who poll a full mailbox and read the answers slowly hold pages in the relay's memory
// for as long as they read; the relay bounds what it holds for them all together, and answers
// everyone else meanwhile.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "tests/services/support/raw_exchange.hpp"
#include "tests/services/support/relay_fixture.hpp"

namespace hushbox::test {
namespace {

constexpr int kSlowReaders = 150;
// A full page's answer is some 5.6 MB: the slow readers would hold 840 MB without a bound.
constexpr std::uint64_t kMemoryBound = 320ull * 1024 * 1024;

// The peak resident memory of a process, from /proc.
std::uint64_t peak_resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    ADD_FAILURE() << "no VmHWM for " << pid;
    return 0;
}

// A client that sends one request and then takes its answer a few kilobytes at a time, on a
// small receive buffer: enough to keep the relay sending, far too little to finish.
class SlowReader {
public:
    SlowReader(int port, const std::string& request) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
    ~SlowReader() { close(fd_); }
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;

    // Takes what has arrived, keeping the first bytes of the answer.
    void take() {
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0 && start_.size() < 1024) start_.append(buffer, static_cast<std::size_t>(std::min<ssize_t>(n, 1024)));
    }
    bool connected() const { return connected_; }
    // The answer's status once its head has come, else 0.
    int status() const { return start_.find("\r\n\r\n") == std::string::npos ? 0 : raw_status(start_); }
    const std::string& start() const { return start_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string start_;
};

TEST(RelaySlowPolls, ManySlowReadersOfAFullMailboxHoldBoundedMemoryAndOthersAreAnswered) {
    TempFolder folder;
    // Priced from no base bits: at the default price filling 16 MiB takes minutes to solve.
    ServiceProcess relay(HUSHBOX_RELAY_BIN,
                         relay_arguments(folder, {"--mailbox-deliveries-per-minute", "1000", "--pow-base-bits", "0"}),
                         folder.path());
    relay.start();
    auto client = relay_client(relay.port());
    const auto owner = owner_for("read slowly");
    for (int i = 0; i < 64; ++i) {
        std::string blob(256 * 1024 - 4, static_cast<char>('a' + i % 26));
        blob.replace(0, 8, std::to_string(10000000 + i));
        ASSERT_EQ(deliver(*client, owner.token, blob)->status, 200) << i;
    }
    const std::string body = poll_body(owner, fetch_relay_key(*client), "").dump();
    const std::string request = "POST /v1/relay/poll HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;

    std::vector<std::unique_ptr<SlowReader>> readers;
    for (int i = 0; i < kSlowReaders; ++i) {
        readers.push_back(std::make_unique<SlowReader>(relay.port(), request));
        ASSERT_TRUE(readers.back()->connected()) << i;
    }
    // Each reader takes a little every quarter second, well within the relay's patience with a stalled peer.
    std::atomic<bool> reading = true;
    std::thread trickle([&] {
        while (reading) {
            for (auto& reader : readers) reader->take();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    const auto every_poll_answered = [&] {
        return std::all_of(readers.begin(), readers.end(), [](const auto& reader) { return reader->status() != 0; });
    };
    for (int waited = 0; waited < 600 && !every_poll_answered(); ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(100));

    // While they hold their pages, a sender and an owner taking a challenge are answered.
    auto challenge = client->Get("/v1/relay/challenge");
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->status, 200);
    auto delivered = deliver(*client, token_for("someone else"), "while they read");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->status, 200);
    reading = false;
    trickle.join();

    EXPECT_TRUE(every_poll_answered());
    std::map<int, int> statuses;
    for (const auto& reader : readers) {
        ++statuses[reader->status()];
        if (reader->status() == 503) {
            EXPECT_NE(reader->start().find(R"({"error":"relay is busy sending mailboxes; try again"})"), std::string::npos);
        }
    }
    EXPECT_GT(statuses[200], 0);
    EXPECT_GT(statuses[503], 0) << "the bound was never reached";
    const std::uint64_t peak = peak_resident_bytes(relay.pid());
    RecordProperty("peak_resident_bytes", std::to_string(peak));
    RecordProperty("pages_sent", statuses[200]);
    EXPECT_LT(peak, kMemoryBound);
}

}  // namespace
}  // namespace hushbox::test
