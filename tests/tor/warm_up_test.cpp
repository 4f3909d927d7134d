// warm_up against the private test network: what it logs on failure and on success, and
// that the client it leaves behind serves later callers without another bootstrap.
#include "tor/warm_up.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "tor/bootstrap_progress.hpp"
#include "tor/progress_log.hpp"
#include "tests/tor/run_coroutine.hpp"
#include "tests/tor/short_temp_folder.hpp"
#include "tests/tor/testnet_support.hpp"

namespace hushbox {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path root = fs::path(HUSHBOX_TESTNET_STATE).parent_path() / "testnet-warm-up";
const testing_support::ShortTempFolder socket_root;
int working_config_calls = 0;

tor_layer::TorSettings config_in(const std::string& name) {
    tor_layer::TorSettings config;
    config.data_directory = root / name / "data";
    config.cache_directory = root / name / "cache";
    config.runtime_directory = socket_root.path() / name / ("tor-" + std::to_string(::getpid()));
    config.extra_torrc_lines = testing_support::read_testnet(HUSHBOX_TESTNET_STATE).client_torrc_lines;
    return config;
}

tor_layer::TorSettings failing_config() {
    auto config = config_in("failing");
    config.extra_torrc_lines.push_back("NoSuchOption 1");
    return config;
}

tor_layer::TorSettings working_config() {
    ++working_config_calls;
    return config_in("working");
}

std::string log_text() {
    std::ifstream file(root / "logs" / "Hushbox.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool wait_for(const std::function<bool()>& condition) {
    for (int i = 0; i < 600; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

// The bootstrap's progress lines before "[tor] bootstrapped": the percentages tor reached, with the
// seconds of the day each was logged at.
struct ProgressLine {
    int percent;
    int second_of_day;
};

std::vector<ProgressLine> progress_lines(const std::string& text) {
    static const std::regex line(
        R"(\[\d{4}-\d{2}-\d{2}\]\[(\d{2}):(\d{2}):(\d{2})\]\[app_lib::tor\]\[INFO\] \[tor\] bootstrap (\d+) %: [^\n]+\n)");
    std::vector<ProgressLine> found;
    for (std::sregex_iterator at(text.begin(), text.end(), line), end; at != end; ++at) {
        const auto& match = *at;
        found.push_back({std::stoi(match[4]),
                         std::stoi(match[1]) * 3600 + std::stoi(match[2]) * 60 + std::stoi(match[3])});
    }
    return found;
}

TEST(WarmUp, FailureIsLoggedOnceAndTheNextWarmUpBootstrapsAfresh) {
    fs::remove_all(root);
    ASSERT_TRUE(log::install({.max_level = log::Level::info, .file_stem = "Hushbox", .directory = root / "logs"}));

    warm_up(failing_config);
    ASSERT_TRUE(wait_for([] { return log_text().find("bootstrap failed") != std::string::npos; }));
    const std::string failed = log_text();
    EXPECT_EQ(count(failed, "[app_lib::tor][ERROR] [tor] bootstrap failed: Tor bootstrap failed: tor exited: "), 1u)
        << failed;
    EXPECT_EQ(CLIENT.get(), nullptr);

    EXPECT_FALSE(tor_status().ready);

    warm_up(working_config);
    ASSERT_TRUE(wait_for([] { return CLIENT.get() != nullptr; }));
    ASSERT_TRUE(wait_for([] { return log_text().find("[tor] bootstrapped") != std::string::npos; }));
    const std::string ready = log_text();
    EXPECT_EQ(count(ready, "[app_lib::tor][INFO] [tor] bootstrapped\n"), 1u) << ready;
    const TorStatus status = tor_status();
    EXPECT_TRUE(status.ready);
    EXPECT_EQ(status.progress, 100);

    // The bootstrap showed its progress: at least its first status, all before the end, rising,
    // and never two lines within the progress log's gap (the log's times are whole seconds).
    const auto lines = progress_lines(ready);
    ASSERT_FALSE(lines.empty()) << ready;
    EXPECT_LT(ready.rfind("[tor] bootstrap "), ready.find("[tor] bootstrapped")) << ready;
    const auto gap = std::chrono::duration_cast<std::chrono::seconds>(tor::ProgressLog::min_gap).count();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_GE(lines[i].percent, lines[i - 1].percent) << ready;
        EXPECT_GE((lines[i].second_of_day - lines[i - 1].second_of_day + 86400) % 86400, gap - 1) << ready;
    }

    auto later = testing_support::run_coroutine(runtime::pool().get_executor(), client(working_config));
    ASSERT_TRUE(later);
    EXPECT_EQ(*later, CLIENT.get());
    EXPECT_EQ(working_config_calls, 1);
    EXPECT_EQ(log_text(), ready) << "a request after success logs nothing";
}

}  // namespace
}  // namespace hushbox
