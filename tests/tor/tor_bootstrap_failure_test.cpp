// Bootstrap attempts that cannot succeed, with the real tor daemon and no network: each
// fails with one line of text and leaves no tor process and no attempt folder behind.
#include "platform/tor/tor_client.hpp"

#include <asio/thread_pool.hpp>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "tests/tor/run_coroutine.hpp"
#include "tests/tor/short_temp_folder.hpp"

namespace hushbox::tor_layer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::run_coroutine;

// Each test gets its own temporary root, so state, cache and run folders start out absent and
// tests cannot affect each other.
class TorBootstrapFailure : public ::testing::Test {
protected:
    void SetUp() override {
        config.data_directory = root / "data";
        config.cache_directory = root / "cache";
        config.runtime_directory = root / "run" / ("tor-" + std::to_string(::getpid()));
    }
    // Blocks until the bootstrap has finished on the pool. Notices are gathered by the callback
    // meanwhile, so tests read them only after this returns.
    Result<std::shared_ptr<TorClient>> attempt() {
        return run_coroutine(pool.get_executor(), bootstrap(pool.get_executor(), config, [this](std::string_view note) {
                                 notices.emplace_back(note);
                             }));
    }

    // is_empty throws for a path that does not exist, so the run folder itself has to survive;
    // only the attempt's folder inside it goes.
    void expect_nothing_left_behind() {
        EXPECT_TRUE(fs::is_empty(config.runtime_directory)) << "the failed attempt's folder is removed";
    }

    // Points tor at a directory authority that does not answer, so bootstrapping cannot go on.
    void use_unreachable_network() {
        config.extra_torrc_lines = {
            "TestingTorNetwork 1",
            "DirAuthority nowhere orport=1 no-v2 v3ident=0000000000000000000000000000000000000000 127.0.0.1:9 "
            "0000000000000000000000000000000000000000",
            "GeoIPFile \"\"",
            "GeoIPv6File \"\"",
        };
        // Progress stops early and for good, so a short limit reaches the stall error without a
        // long wait.
        config.stall_limit = 3s;
    }

    // Declared before `root`, which is initialised from it; the order of these members matters.
    testing_support::ShortTempFolder folder;
    const fs::path root = folder.path();
    TorSettings config;
    asio::thread_pool pool{2};
    std::vector<std::string> notices;
};

TEST_F(TorBootstrapFailure, TorMissingFromThePath) {
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", root.c_str(), 1);
    // PATH now names an existing folder with no tor in it. It is restored before the first ASSERT,
    // which could otherwise leave the whole process with the wrong PATH.
    auto client = attempt();
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "tor is not installed (no tor program on the PATH)");
    expect_nothing_left_behind();
}

// tor rejects an unknown option while reading its configuration and quits. The error must carry
// tor's own words, here the option's name, squeezed into a single line.
TEST_F(TorBootstrapFailure, TorExitingReportsWhatItSaid) {
    config.extra_torrc_lines = {"NoSuchOption 1"};
    auto client = attempt();
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().starts_with("tor exited: ")) << client.error();
    EXPECT_NE(client.error().find("NoSuchOption"), std::string::npos) << client.error();
    EXPECT_EQ(client.error().find('\n'), std::string::npos);
    expect_nothing_left_behind();
}

// The percentage and summary depend on how far tor gets, so only the shape is checked, as in
// "bootstrap stalled at 0 %: Starting". No notice is expected, since nobody holds the state
// folder.
TEST_F(TorBootstrapFailure, StalledBootstrapFailsWithTorsProgressAndSummary) {
    use_unreachable_network();
    auto client = attempt();
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().starts_with("bootstrap stalled at ")) << client.error();
    EXPECT_NE(client.error().find(" %: "), std::string::npos) << client.error();
    EXPECT_TRUE(notices.empty());
    expect_nothing_left_behind();
}

TEST_F(TorBootstrapFailure, LockedStateIsCopiedAndTheOriginalLeftUntouched) {
    use_unreachable_network();
    fs::create_directories(config.data_directory);
    fs::create_directories(config.cache_directory);
    fs::permissions(config.data_directory, fs::perms::owner_all, fs::perm_options::replace);
    fs::permissions(config.cache_directory, fs::perms::owner_all, fs::perm_options::replace);
    // Stands in for the other instance's tor holding its lock.
    const int lock = ::open((config.data_directory / "lock").c_str(), O_RDWR | O_CREAT, 0600);
    // A flock belongs to the open file description, so any other open of this file conflicts with
    // it, even from the same process. It is held for the whole attempt and released by close
    // before the asserts.
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

    auto client = attempt();
    ::close(lock);
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().starts_with("bootstrap stalled at ")) << client.error()
        << " (the copy was used: a tor on the locked folder would have exited)";
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "another running instance holds tor's state; working from a private copy that is not written back");
    // The only entry may be the lock file created above; anything more would mean that tor worked
    // in the original folder.
    std::vector<fs::path> original;
    for (const auto& entry : fs::directory_iterator(config.data_directory)) original.push_back(entry.path().filename());
    EXPECT_EQ(original, std::vector<fs::path>{"lock"}) << "tor wrote nothing into the shared folder";
    EXPECT_TRUE(fs::is_empty(config.cache_directory));
    expect_nothing_left_behind();
}

// Occupies the name under /tmp that default_settings would choose without XDG_RUNTIME_DIR, then
// checks that tor runs from a different folder. Without root the taken folder stays ours, but its
// 0777 mode is reason enough to pass it over.
TEST_F(TorBootstrapFailure, TorStillStartsWhenAnotherUserTookItsTmpFolderFirst) {
    const std::string app_id = "hushbox-failure-test-" + std::to_string(::getpid());
    // Has to match the name default_settings builds from the app id and uid; otherwise nothing is
    // in its way and the test proves nothing.
    const fs::path taken = "/tmp/" + app_id + "-" + std::to_string(::getuid());
    ASSERT_EQ(::mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);  // nobody's
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied before unsetenv; the optional keeps "not set" apart from "set but empty", so the old
    // state can be restored exactly.
    const std::optional<std::string> old_runtime = runtime ? std::optional<std::string>(runtime) : std::nullopt;
    ::unsetenv("XDG_RUNTIME_DIR");
    // Only the run folder is taken over; data and cache stay in the fixture's temporary root, away
    // from the user's real folders.
    config.runtime_directory = default_settings(app_id).runtime_directory;
    if (old_runtime) ::setenv("XDG_RUNTIME_DIR", old_runtime->c_str(), 1);
    EXPECT_NE(config.runtime_directory.parent_path(), taken);
    use_unreachable_network();

    auto client = attempt();
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().starts_with("bootstrap stalled at ")) << client.error()
        << " (tor ran and answered on its control socket)";
    expect_nothing_left_behind();
    EXPECT_TRUE(fs::is_empty(taken));
    // Both folders lie outside the fixture's temporary root, so they are removed by hand.
    fs::remove_all(taken);
    fs::remove_all(config.runtime_directory.parent_path());
}

TEST_F(TorBootstrapFailure, FoldersOfProcessesThatAreGoneAreRemoved) {
    config.extra_torrc_lines = {"NoSuchOption 1"};
    // A pid that cannot be running: one past the kernel's limit.
    const fs::path stale = config.runtime_directory.parent_path() / "tor-4194305";
    // The inner folder makes the stale one non-empty, so removing it has to be recursive.
    fs::create_directories(stale / "1");
    // The parent process is running, so its folder must be kept although it is not this process's
    // own.
    const fs::path alive = config.runtime_directory.parent_path() / ("tor-" + std::to_string(::getppid()));
    fs::create_directories(alive);
    // The attempt is meant to fail; the clean-up of stale folders must happen even then.
    ASSERT_FALSE(attempt());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(alive));
}

}  // namespace
}  // namespace hushbox::tor_layer
