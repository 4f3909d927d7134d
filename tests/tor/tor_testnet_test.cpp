// The Tor client layer against the private test network (tools/testnet): bootstrap,
// streams to the network's onion service, onion failures, tor dying under a stream, and
// tor exiting with the process that owns it. One client is bootstrapped for the suite.
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/tor/tor_client.hpp"
#include "platform/tor/within_deadline.hpp"
#include "tor/client.hpp"
#include "tor/onion_request.hpp"
#include "tests/tor/http_backend.hpp"
#include "tests/tor/run_coroutine.hpp"
#include "tests/tor/short_temp_folder.hpp"
#include "tests/tor/testnet_support.hpp"

// Drives real tor processes against the running test network and compares what arrives with the
// fixed responses of a local HTTP backend. The suite's setup starts the thread pool, the backend
// and one shared client; tests run coroutines on that pool and block until they finish. Most
// requests go through fetch, which waits out a descriptor that is not yet published and puts a
// bound on the whole exchange. Configurations share one state folder but have their own socket
// folders, so any further client meets the lock of the shared one. Process ids read from the
// clients let the tests kill tor and see it leave.
extern char** environ;

namespace hushbox::tor_layer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::run_coroutine;

const fs::path work_root = fs::path(HUSHBOX_TESTNET_STATE).parent_path() / "testnet-clients";
// Kept apart from work_root because a UNIX socket path is limited to 107 characters on Linux,
// which a deep build folder could use up.
const testing_support::ShortTempFolder socket_root;

// A valid v3 onion address (key, checksum and version right) that no service publishes.
std::string unpublished_onion_address() {
    // The public key of RFC 8032 section 7.1, test 1.
    const std::array<unsigned char, 32> key = {0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                                               0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                                               0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};
    const unsigned char version = 3;
    // The checksum is taken over this fixed text, the key and the version, in that order. Only the
    // first two digest bytes go into the address.
    std::string checked = ".onion checksum";
    checked.append(key.begin(), key.end());
    checked.push_back(char(version));
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(checked.data(), checked.size(), digest, &length, EVP_sha3_256(), nullptr);
    std::string raw(key.begin(), key.end());
    // 32 key bytes, 2 of checksum and 1 of version make 35 bytes, or 280 bits. That divides into
    // exactly 56 groups of five, so the base32 text needs no padding and the loop below never
    // reads past the end.
    raw += {char(digest[0]), char(digest[1]), char(version)};
    std::string address;
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    for (std::size_t bit = 0; bit < raw.size() * 8; bit += 5) {
        unsigned value = 0;
        for (std::size_t i = 0; i < 5; ++i) {
            const std::size_t at = bit + i;
            // Takes bits from the highest down and across byte borders: the group at bit 5 is made
            // of the low three bits of byte 0 and the top two of byte 1.
            value = (value << 1) | ((std::uint8_t(raw[at / 8]) >> (7 - at % 8)) & 1u);
        }
        address.push_back(alphabet[value]);
    }
    return address + ".onion";
}

// Counts how often the working configuration is asked for, so the last test can tell a kept client
// from a newly started one.
int good_config_calls = 0;
// True once the process has no /proc entry or is a zombie. The state is the third field of the
// stat line; splitting at spaces finds it as long as the command name has none, as with tor.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string pid_field, name, state;
    stat >> pid_field >> name >> state;
    return state == "Z";  // exited, waiting to be reaped by whoever adopted it
}

class TorTestnet : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testnet = testing_support::read_testnet(HUSHBOX_TESTNET_STATE);
        // A failed assertion here ends the setup, and the message says how to start the network.
        ASSERT_FALSE(testnet.onion_host.empty()) << "start the network: tools/testnet/start.sh " << HUSHBOX_TESTNET_STATE;
        pool = new asio::thread_pool(2);
        backend = new testing_support::HttpBackend(pool->get_executor(), testnet.backend_port);
        // Must come before the bootstrap: state left by an earlier run would otherwise be reused,
        // and the printed time would not be that of a fresh start.
        fs::remove_all(work_root);
        const auto started = std::chrono::steady_clock::now();
        auto bootstrapped = run_coroutine(pool->get_executor(), bootstrap(pool->get_executor(), config_for("shared")));
        ASSERT_TRUE(bootstrapped) << bootstrapped.error();
        // Held through a pointer so that the teardown can drop the suite's reference at a chosen
        // moment, while the pool still exists.
        shared = new std::shared_ptr<TorClient>(*bootstrapped);
        std::cout << "client bootstrapped in "
                  << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() << " s\n";
    }

    static void TearDownTestSuite() {
        // Read first, since the client that knows the pid is released on the next line. Zero means
        // no client was made, and the wait is skipped.
        const pid_t tor = shared ? pid_t((*shared)->process_id()) : 0;
        delete shared;
        // Gives tor up to 100 × 100 ms, or 10 seconds, to leave before the pool is taken down.
        for (int i = 0; tor && i < 100 && !process_gone(tor); ++i) std::this_thread::sleep_for(100ms);
        delete backend;
        pool->stop();  // ends the backend's held streams
        pool->join();
        delete pool;
    }

    // The name picks only the socket folder. Unless `data` is given, each configuration uses the
    // same data and cache folders, which is what makes a second client run into the state lock.
    static TorSettings config_for(const std::string& name, const std::string& data = "state") {
        TorSettings config;
        config.data_directory = work_root / data / "data";
        config.cache_directory = work_root / data / "cache";
        config.runtime_directory = socket_root.path() / name / ("tor-" + std::to_string(::getpid()));
        config.extra_torrc_lines = testnet.client_torrc_lines;
        return config;
    }

    // GET `path` from the onion service, within a bound longer than every wait tor ends itself
    // (a rendezvous that never completes ends in "TTL expired" after two minutes), so a stream
    // that never ends fails the test with a message instead of holding it.
    static asio::awaitable<Result<std::string>> fetch(const TorClient& client, std::string path,
                                                      std::chrono::milliseconds idle = 30s) {
        constexpr auto bound = 200s;
        auto unbounded = fetch_unbounded(client, std::move(path), idle);
        // An empty result means the bound ran out; otherwise it holds the inner result, which may
        // itself be an error.
        auto fetched = co_await within_deadline(bound, std::move(unbounded));
        if (!fetched) co_return error("no answer through tor within 200 s");
        co_return std::move(*fetched);
    }

    // Right after the service starts its descriptor may not be published yet, which tor
    // reports as "descriptor can not be found": retried.
    static asio::awaitable<Result<std::string>> fetch_unbounded(const TorClient& client, std::string path,
                                                                std::chrono::milliseconds idle) {
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            auto stream = co_await client.open_stream(testnet.onion_host, 80);
            // Only this one error is retried. After 60 seconds the same error falls through to the
            // return below, as other errors do at once.
            if (!stream && stream.error() == "onion service descriptor can not be found" &&
                std::chrono::steady_clock::now() < give_up) {
                // Waits on a timer instead of sleeping, so the pool's two threads stay free for
                // other coroutines.
                asio::steady_timer pause(co_await asio::this_coro::executor, 500ms);
                co_await pause.async_wait(asio::use_awaitable);
                continue;
            }
            if (!stream) co_return Error{stream.error()};
            const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + testnet.onion_host + "\r\n\r\n";
            // Each step returns the stream's own error text unchanged, which lets tests compare it
            // word for word.
            if (auto written = co_await stream->write_all(request); !written) co_return Error{written.error()};
            if (auto flushed = co_await stream->flush(); !flushed) co_return Error{flushed.error()};
            // Reads until the stream ends, up to 1 MiB. The idle bound restarts with arriving
            // data, so a slow answer is not cut off while it moves.
            co_return co_await stream->read_to_end(1 << 20, idle);
        }
    }

    // GETs "/hello" from `count` coroutines at once; every one must get the whole answer.
    static void expect_hello_from_callers_at_once(const TorClient& client, int count) {
        std::vector<std::future<std::optional<Result<std::string>>>> responses;
        for (int i = 0; i < count; ++i) {
            // The client is a parameter and not a capture: the lambda object is gone at the end of
            // each loop pass, while its coroutine still runs and may only use what its own frame
            // holds.
            auto one = [](const TorClient& client) -> asio::awaitable<std::optional<Result<std::string>>> {
                co_return co_await fetch(client, "/hello");
            };
            responses.push_back(asio::co_spawn(*pool, one(client), asio::use_future));
        }
        // Collected in a second loop, after all callers have been started. Waiting inside the
        // first one would run them one after another.
        for (auto& response : responses) {
            auto result = *response.get();
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, testing_support::hello_response);
        }
    }

    // Static because the suite's setup and teardown are, and so that all tests use the same
    // network, pool, backend and client.
    static inline testing_support::Testnet testnet;
    static inline asio::thread_pool* pool = nullptr;
    static inline testing_support::HttpBackend* backend = nullptr;
    static inline std::shared_ptr<TorClient>* shared = nullptr;
};

TEST_F(TorTestnet, StreamToTheOnionServiceCarriesTheServersBytes) {
    auto response = run_coroutine(pool->get_executor(), fetch(**shared, "/hello"));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(*response, testing_support::hello_response);
}

// Eight callers on a pool of two threads, so their streams have to interleave on one client.
TEST_F(TorTestnet, ManyCoroutinesShareTheClientAtOnce) { expect_hello_from_callers_at_once(**shared, 8); }

TEST_F(TorTestnet, TheFoldersAndTheTorrcWeMakeAreOursAlone) {
    const TorSettings config = config_for("shared");
    // lstat looks at the entry itself, so a symbolic link would not pass for the folder behind it.
    // The mask 07777 also catches set-id and sticky bits, which 0777 would hide.
    const auto mode = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_uid, ::geteuid()) << path;
        return info.st_mode & 07777;
    };
    // The parent of the runtime folder is checked too, as it is created along with it.
    for (const fs::path& folder : {config.data_directory, config.cache_directory, config.runtime_directory,
                                   config.runtime_directory.parent_path()}) {
        EXPECT_EQ(mode(folder), 0700u) << folder;
    }
    int attempts = 0;
    for (const auto& attempt : fs::directory_iterator(config.runtime_directory)) {
        ++attempts;
        EXPECT_EQ(mode(attempt.path()), 0700u) << attempt.path();
        EXPECT_EQ(mode(attempt.path() / "torrc"), 0600u) << attempt.path();
    }
    // Each start of tor gets a subfolder with its own torrc. One entry means that the shared
    // client started once, so a test that made it restart would break this count.
    EXPECT_EQ(attempts, 1);
}

// The service's side closing early reaches us as an ordinary end of the stream; only the
// response's own length shows that the body is short.
TEST_F(TorTestnet, AResponseCutShortThroughTorIsATruncatedRead) {
    // tor::exchange below opens its stream without the retry in fetch, so the descriptor has to be
    // reachable before it is called.
    auto hello = run_coroutine(pool->get_executor(), fetch(**shared, "/hello"));  // the service is published
    ASSERT_TRUE(hello) << hello.error();
    auto request = tor::prepare_request("GET", "http://" + testnet.onion_host + "/cut", std::nullopt);
    ASSERT_TRUE(request) << request.error();
    const TorClient& client = **shared;
    auto open_stream = [&client](const std::string& host, std::uint16_t port) { return client.open_stream(host, port); };
    // exchange reads the response as HTTP and notices the missing part of the body, whereas the
    // raw fetch further down just reads to the end and succeeds.
    auto cut = run_coroutine(pool->get_executor(), tor::exchange(*request, open_stream));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "read failed: response truncated");
    auto raw = run_coroutine(pool->get_executor(), fetch(client, "/cut"));
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ(*raw, testing_support::cut_response) << "tor delivered every byte the service sent";
}

TEST_F(TorTestnet, OnionAddressesThatCannotBeReachedFailWithTorsReason) {
    const std::string unpublished = unpublished_onion_address();
    std::string bad_checksum = unpublished;
    // Changes one letter of the encoded key and leaves the checksum as it was, so the two no
    // longer match. The choice between 'a' and 'b' makes sure that the letter really changes.
    bad_checksum[0] = bad_checksum[0] == 'a' ? 'b' : 'a';
    struct Case {
        std::string host;
        std::string description;
    };
    for (const Case& c : {Case{unpublished, "onion service descriptor can not be found"},
                          Case{bad_checksum, "onion service invalid address"}}) {
        // Calls open_stream directly, because fetch would retry the missing descriptor for a
        // minute.
        auto stream = run_coroutine(pool->get_executor(), (*shared)->open_stream(c.host, 80));
        ASSERT_FALSE(stream) << c.host;
        EXPECT_EQ(stream.error(), c.description) << c.host;
    }
}

// The shared client holds the state's lock, so a second client on the same folders works
// from a private copy; killing its tor then cuts a stream that is still open, and the next
// stream starts tor again.
TEST_F(TorTestnet, SecondInstanceServesFromACopyAndTorDyingMidStreamIsAReadErrorThenRestarted) {
    // Declared before the client, whose callback refers to it and is called again at later
    // restarts.
    std::vector<std::string> notices;
    auto second = run_coroutine(pool->get_executor(), bootstrap(pool->get_executor(), config_for("second"),
                                                                 [&](std::string_view note) { notices.emplace_back(note); }));
    ASSERT_TRUE(second) << second.error();
    // The one notice tells of the private copy; its text is compared again at the end.
    EXPECT_EQ(notices.size(), 1u);
    auto hello = run_coroutine(pool->get_executor(), fetch(**second, "/hello"));
    ASSERT_TRUE(hello) << hello.error();
    EXPECT_EQ(*hello, testing_support::hello_response);

    const int held_before = backend->held_streams();
    auto held = asio::co_spawn(
        *pool,
        [&]() -> asio::awaitable<std::optional<Result<std::string>>> { co_return co_await fetch(**second, "/hold"); },
        asio::use_future);
    // Waits up to 30 seconds for the backend to hold the new stream. Killing tor earlier would
    // test a failed opening and not a read that is cut off.
    for (int i = 0; i < 300 && backend->held_streams() == held_before; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_GT(backend->held_streams(), held_before);
    std::this_thread::sleep_for(300ms);  // lets the start of the response reach us
    // Kept so that the restarted tor can be told from this one.
    const pid_t killed = pid_t((*second)->process_id());
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    // 20 seconds is less than the 30-second idle bound of fetch, so a result in time comes from
    // tor's death and not from the idle bound.
    ASSERT_EQ(held.wait_for(20s), std::future_status::ready);
    auto cut = *held.get();
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "tor exited");

    // A restart that fails is reported and not remembered: a file where the sockets' folder
    // belongs stops the first one.
    const fs::path runtime = config_for("second").runtime_directory;
    // concat changes the temporary copy, so `runtime` keeps the old name, which the file created
    // next takes over.
    fs::rename(runtime, fs::path(runtime).concat(".moved"));
    std::ofstream(runtime) << "in the way";
    auto refused = run_coroutine(pool->get_executor(), fetch(**second, "/hello"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("tor exited and could not be started again: cannot create ")) << refused.error();
    // With the file gone the folder can be created again, so the next request is able to start
    // tor.
    fs::remove(runtime);

    // Callers arriving together share one restart.
    expect_hello_from_callers_at_once(**second, 3);
    EXPECT_NE(pid_t((*second)->process_id()), killed);
    // In order: the copy at bootstrap, the restart that failed, the one that worked, and the copy
    // again, because the shared client still holds the lock. A second restart by one of the three
    // callers would add entries.
    const std::vector<std::string> expected = {
        notices[0], "tor exited; starting it again", "tor exited; starting it again", notices[0]};
    EXPECT_EQ(notices, expected);
}

TEST_F(TorTestnet, TorExitsWhenTheOwningProcessIsKilled) {
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // The child writes to its standard output only and has no use for the reading end.
    posix_spawn_file_actions_addclose(&actions, output[0]);
    // Named strings, because argv holds pointers into them until the spawn. The helper adds "data"
    // and "cache" to its folder, which leads to the same state as config_for.
    const std::string state = HUSHBOX_TESTNET_STATE, data = (work_root / "state").string(),
                      runtime = (socket_root.path() / "owner").string();
    char* argv[] = {const_cast<char*>(HUSHBOX_TOR_OWNER_HELPER), const_cast<char*>(state.c_str()),
                    const_cast<char*>(data.c_str()), const_cast<char*>(runtime.c_str()), nullptr};
    pid_t helper = 0;
    ASSERT_EQ(::posix_spawn(&helper, HUSHBOX_TOR_OWNER_HELPER, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    // The parent's own writing end is closed by now, as it would keep the read from ever seeing an
    // end if the helper quit without a full line.
    std::string line;
    char c;
    while (::read(output[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(output[0]);
    // An "error ..." line from the helper converts to 0, so the next check fails and shows that
    // line.
    const pid_t tor = pid_t(std::atol(line.c_str()));
    ASSERT_GT(tor, 0) << line;
    // tor has to be alive before the kill, or the final check would pass without proving anything.
    ASSERT_FALSE(process_gone(tor));

    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
    // The helper has been reaped at this point. Until then its pid would still exist, and a check
    // of the owner by pid would find it.
    const auto killed = std::chrono::steady_clock::now();
    while (!process_gone(tor) && std::chrono::steady_clock::now() - killed < 20s) std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(process_gone(tor)) << "tor " << tor << " outlived its owner";
}

}  // namespace
}  // namespace hushbox::tor_layer

namespace hushbox::tor_layer {
namespace {

TEST_F(TorTestnet, SharedClientIsRetriedAfterAFailureThenKeptForEveryCaller) {
    static TorSettings (*const failing)() = [] {
        auto config = config_for("cell-failing");
        // tor refuses an option it does not know and exits while reading the torrc, so this
        // failure needs no network.
        config.extra_torrc_lines.push_back("NoSuchOption 1");
        return config;
    };
    static TorSettings (*const working)() = [] {
        ++good_config_calls;
        return config_for("cell");
    };
    auto failed = run_coroutine(pool->get_executor(), client(failing));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Tor bootstrap failed: tor exited: ")) << failed.error();
    // The failure leaves the cell empty, which is why the next call tries again with its own
    // configuration.
    EXPECT_EQ(CLIENT.get(), nullptr);

    auto first = run_coroutine(pool->get_executor(), client(working));
    ASSERT_TRUE(first) << first.error();
    // Passes the failing configuration on purpose: success shows that a kept client is returned
    // without starting from the new settings.
    auto again = run_coroutine(pool->get_executor(), client(failing));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(good_config_calls, 1);

    // Three steps lead to the client: out of the result, through the handle that callers share,
    // and through the pointer it refers to.
    auto hello = run_coroutine(pool->get_executor(), fetch(***first, "/hello"));
    ASSERT_TRUE(hello) << hello.error();
    EXPECT_EQ(*hello, testing_support::hello_response);
}

}  // namespace
}  // namespace hushbox::tor_layer
