// `tor_request` round trips to the private test network's onion service, next to libcurl
// speaking SOCKS5 over the same tor socket in the same run, plus the client's bootstrap time.
// Usage: tor_request_bench TESTNET_STATE WORK_DIR (the network started by tools/testnet/start.sh).
#include <curl/curl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "bench/figures.hpp"
#include "lib/app_tor_settings.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/tor/http_backend.hpp"
#include "tests/tor/run_coroutine.hpp"
#include "tests/tor/short_temp_folder.hpp"
#include "tests/tor/testnet_support.hpp"
#include "tor/client.hpp"
#include "tor/onion_request.hpp"

namespace {

namespace fs = std::filesystem;
using namespace hushbox;
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy because it sorts. The values must not be empty, and an even count would give the
// upper of the two middle ones. The cases here use 101 and 21 rounds, so the result is the true
// middle sample, at index 50 or 10.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The app's own tor state and settings go under the work folder, never the user's; its sockets
// under a short folder, since a socket path holds at most 107 bytes.
void use_work_folder(const fs::path& work, const fs::path& sockets, const testing_support::Testnet& testnet) {
    // Everything already in the work folder is deleted, so WORK_DIR must be a folder that can be
    // thrown away.
    fs::remove_all(work);
    for (const char* name : {"data", "cache"}) {
        fs::create_directories(work / name);
        ::chmod((work / name).c_str(), 0700);
    }
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", sockets.c_str(), 1);
    // The stream closes when this function returns, so the file is complete before the client is
    // started.
    std::ofstream torrc(work / "testnet.torrc");
    for (const auto& line : testnet.client_torrc_lines) torrc << line << '\n';
    ::setenv("HUSHBOX_TEST_TORRC", (work / "testnet.torrc").c_str(), 1);
}

// Searches all levels and returns the first entry named socks, or an empty path if there is none.
fs::path socks_socket_under(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().filename() == "socks") return entry.path();
    }
    return {};
}

// Blocks the calling thread until the coroutine has finished on the pool, so the caller can time
// it like an ordinary call.
Result<TorResponse> tor_request(const std::string& url) {
    return testing_support::run_coroutine(runtime::pool().get_executor(), tor::onion_request(app_tor_settings, "GET", url, std::nullopt));
}

// libcurl may call this many times for one response, so it appends. Returning anything but the
// full byte count would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// A fresh connection per request, as tor_request opens a fresh stream per call.
Result<std::string> curl_request(const std::string& url, const std::string& proxy) {
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // An HTTP error status still gives CURLE_OK here, as only transport failures are reported. The
    // caller judges the answer by its size.
    const CURLcode code = curl_easy_perform(curl);
    // The handle is freed before the code is examined, so both outcomes release it.
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) return error(curl_easy_strerror(code));
    return body;
}

// Right after the service starts, its descriptor may not be published yet.
bool wait_for_the_service(const std::string& url) {
    // The deadline is checked between attempts, so the last one may run past 90 seconds. A
    // response with any status ends the wait.
    const auto give_up = Clock::now() + std::chrono::seconds(90);
    while (Clock::now() < give_up) {
        if (tor_request(url)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: tor_request_bench TESTNET_STATE WORK_DIR\n";
        return 2;
    }
    const auto testnet = testing_support::read_testnet(argv[1]);
    if (testnet.onion_host.empty()) {
        std::cerr << "no test network in " << argv[1] << "\n";
        return 1;
    }
    // The XDG variables need absolute paths, so a relative argument is resolved first.
    const fs::path work = fs::absolute(argv[2]);
    const testing_support::ShortTempFolder sockets;
    // The environment has to be set before the client starts, and before pool threads exist that
    // could read it while setenv changes it.
    use_work_folder(work, sockets.path(), testnet);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    testing_support::HttpBackend backend(runtime::pool().get_executor(), testnet.backend_port);

    const auto started = Clock::now();
    auto bootstrapped =
        testing_support::run_coroutine(runtime::pool().get_executor(), client(app_tor_settings));
    if (!bootstrapped) {
        std::cerr << bootstrapped.error() << "\n";
        return 1;
    }
    // Taken before the socket search and the wait for the service, so the bootstrap figure
    // includes neither.
    const double bootstrap_ms = milliseconds_since(started);
    const fs::path socks = socks_socket_under(sockets.path());
    // The h in socks5h leaves name resolution to the proxy, which an onion name needs because
    // ordinary DNS cannot resolve it. The path after localhost makes libcurl connect to a Unix
    // socket.
    const std::string proxy = "socks5h://localhost" + socks.string();
    const std::string base = "http://" + testnet.onion_host;
    // Waiting here also keeps the delay of descriptor publication out of the timed rounds.
    if (!wait_for_the_service(base + "/hello")) {
        std::cerr << "the onion service never answered\n";
        return 1;
    }

    struct Case {
        const char* label;
        const char* figure;
        std::string path;
        std::size_t body_size;
        int rounds;
    };
    const std::vector<Case> cases = {
        {"22 B body", "tor_request round trip, 22 B body", "/hello", 22, 101},
        {"1 MiB body", "tor_request round trip, 1 MiB body", "/mebibyte", 1 << 20, 21},
    };
    // The fixed seed repeats the same sequence of draws on every run of this program.
    std::mt19937 order(20261216);
    std::bernoulli_distribution coin;
    std::printf("tor_request round trip to the test network's onion service (median, runs interleaved in random order)\n");
    std::printf("%-12s %7s %16s %18s %7s\n", "response", "runs", "tor_request ms", "libcurl SOCKS5 ms", "ratio");
    for (const auto& c : cases) {
        std::vector<double> ours, baseline;
        // The time is taken before the answer is checked, but a wrong answer ends the whole
        // benchmark, so its sample never reaches a median.
        auto run_ours = [&]() -> bool {
            const auto start = Clock::now();
            auto response = tor_request(base + c.path);
            ours.push_back(milliseconds_since(start));
            if (response && response->status == 200 && response->body.size() == c.body_size) return true;
            std::cerr << "tor_request failed: " << (response ? "wrong answer" : response.error()) << "\n";
            return false;
        };
        auto run_baseline = [&]() -> bool {
            const auto start = Clock::now();
            auto raw = curl_request(base + c.path, proxy);
            baseline.push_back(milliseconds_since(start));
            if (raw && raw->size() == c.body_size) return true;
            std::cerr << "libcurl failed: " << (raw ? "wrong answer" : raw.error()) << "\n";
            return false;
        };
        // Which goes first is drawn per round, so neither side gains from the order.
        for (int round = 0; round < c.rounds; ++round) {
            // Each completed round adds one sample to both lists. If the first request fails, &&
            // skips the second and the program exits without printing this case.
            const bool done = coin(order) ? run_baseline() && run_ours() : run_ours() && run_baseline();
            if (!done) return 1;
        }
        // The printed ratio is ours over libcurl's, so 120 ms against 100 ms shows as 1.20 and a
        // value below 1 means tor_request was faster.
        const double ours_ms = median(ours), baseline_ms = median(baseline);
        std::printf("%-12s %7d %16.1f %18.1f %7.2f\n", c.label, c.rounds, ours_ms, baseline_ms, ours_ms / baseline_ms);
        hushbox::bench::record_figure(c.figure, ours_ms, "libcurl SOCKS5", baseline_ms, "ms");
    }
    std::printf("client bootstrap on the test network: %.1f s\n", bootstrap_ms / 1000);
    hushbox::bench::record_figure("client bootstrap on the test network", bootstrap_ms / 1000, "", 0, "s");
    // Comes last, once every easy handle has been cleaned up.
    curl_global_cleanup();
    return 0;
}
