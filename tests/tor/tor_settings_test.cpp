// Where tor's files go and the torrc we write.
#include "platform/tor/tor_settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace hushbox::tor_layer {
namespace {

namespace fs = std::filesystem;

// Checks the torrc text and the default folders against expected values. The torrc tests take one
// set of sample paths, change a field and look at the text or the refusal. The settings tests
// first put the environment into a known state with a scoped override, since default_settings
// reads it when called. Those without a runtime folder work in the real /tmp, under names built
// from the process id, and remove them afterwards.
TorPaths sample_paths() {
    return {"/home/u/.local/share/app/tor", "/home/u/.cache/app/tor", "/run/user/1000/app/tor-42/1/socks",
            "/run/user/1000/app/tor-42/1/control", "/run/user/1000/app/tor-42/1/control_auth_cookie"};
}

TEST(TorSettings, TorrcHoldsOnlyOurDirectoriesSocketsAndOwnership) {
    auto text = torrc_text(sample_paths(), {}, 4242);
    ASSERT_TRUE(text) << text.error();
    // The whole text is compared, so an added, missing or reordered line fails. ExtendedErrors
    // makes tor answer with its onion-specific SOCKS codes.
    EXPECT_EQ(*text,
              "DataDirectory \"/home/u/.local/share/app/tor\"\n"
              "CacheDirectory \"/home/u/.cache/app/tor\"\n"
              "SocksPort unix:\"/run/user/1000/app/tor-42/1/socks\" ExtendedErrors\n"
              "ControlPort unix:\"/run/user/1000/app/tor-42/1/control\"\n"
              "CookieAuthentication 1\n"
              "CookieAuthFile \"/run/user/1000/app/tor-42/1/control_auth_cookie\"\n"
              "__OwningControllerProcess 4242\n");
}

TEST(TorSettings, ExtraLinesComeLastAndPathsAreQuoted) {
    auto paths = sample_paths();
    paths.data_directory = "/home/a \"b\"\\c/tor";
    auto text = torrc_text(paths, {"TestingTorNetwork 1", "DirAuthority x"}, 1);
    ASSERT_TRUE(text);
    // In the torrc each inner quote gets a backslash and the single backslash is doubled, so the
    // value does not end at the first inner quote.
    EXPECT_NE(text->find("DataDirectory \"/home/a \\\"b\\\"\\\\c/tor\"\n"), std::string::npos);
    EXPECT_TRUE(text->ends_with("__OwningControllerProcess 1\nTestingTorNetwork 1\nDirAuthority x\n"));
}

TEST(TorSettings, TorrcRefusesWhatTorCouldNotReadBack) {
    auto long_socket = sample_paths();
    // A slash and 107 letters make 108 bytes. Linux gives a UNIX socket path 108 bytes including
    // the closing null, so 107 is the longest that fits, the length accepted below.
    long_socket.control_socket = "/" + std::string(107, 's');
    EXPECT_FALSE(torrc_text(long_socket, {}, 1));
    auto line_break = sample_paths();
    // Written as is, the break would end the CacheDirectory line and make the rest an option of
    // its own.
    line_break.cache_directory = "/tmp/a\nSocksPort 9050";
    EXPECT_FALSE(torrc_text(line_break, {}, 1));
    EXPECT_FALSE(torrc_text(sample_paths(), {"Log notice stdout\nSocksPort 9050"}, 1));

    auto longest = sample_paths();
    longest.socks_socket = "/" + std::string(106, 's');
    EXPECT_TRUE(torrc_text(longest, {}, 1));
}

// Overrides a variable for one scope and restores it in the destructor. A null value unsets it, an
// empty string is set as such. Only the name's pointer is kept, so the name must outlive the
// object.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~EnvironmentVariable() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    // A copy, because setenv may invalidate what getenv returned. No value means the variable was
    // unset, not empty.
    std::optional<std::string> old_;
};

TEST(TorSettings, DefaultsLiveInThePerUserXdgFolders) {
    EnvironmentVariable data("XDG_DATA_HOME", "/xdg/data"), cache("XDG_CACHE_HOME", "/xdg/cache"),
        runtime("XDG_RUNTIME_DIR", "/run/user/7");
    const auto config = default_settings("org.example.app");
    EXPECT_EQ(config.data_directory, "/xdg/data/org.example.app/tor");
    EXPECT_EQ(config.cache_directory, "/xdg/cache/org.example.app/tor");
    EXPECT_EQ(config.runtime_directory, "/run/user/7/org.example.app/tor-" + std::to_string(::getpid()));
    EXPECT_TRUE(config.extra_torrc_lines.empty());
}

// Without a runtime dir the sockets go under /tmp, where every user may create names.
class WithoutXdgVariables : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(predictable, ignored);
        if (!claimed.empty()) fs::remove_all(claimed, ignored);
    }

    // One variable is unset and another empty: both must lead to the folders under HOME.
    EnvironmentVariable home{"HOME", "/home/u"}, data{"XDG_DATA_HOME", nullptr}, cache{"XDG_CACHE_HOME", ""},
        runtime{"XDG_RUNTIME_DIR", nullptr};
    // Declared before the path below, whose initializer reads it.
    const std::string app_id = "hushbox-config-test-" + std::to_string(::getpid());
    const fs::path predictable = "/tmp/" + app_id + "-" + std::to_string(::getuid());
    const fs::path tor_folder = "tor-" + std::to_string(::getpid());
    fs::path claimed;
};

TEST_F(WithoutXdgVariables, TheHomeFoldersAndAPrivateTmpFolderAreUsed) {
    const auto config = default_settings(app_id);
    claimed = config.runtime_directory.parent_path();
    EXPECT_EQ(config.data_directory, "/home/u/.local/share/" + app_id + "/tor");
    EXPECT_EQ(config.cache_directory, "/home/u/.cache/" + app_id + "/tor");
    EXPECT_EQ(config.runtime_directory, predictable / tor_folder);
    struct stat info {};
    ASSERT_EQ(::lstat(predictable.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(WithoutXdgVariables, ATmpFolderSomeoneElseMadeFirstIsLeftForAFreshPrivateOne) {
    ASSERT_EQ(::mkdir(predictable.c_str(), 0700), 0);
    // The umask can narrow mkdir's mode but not chmod's. Without root the folder cannot be given
    // away, so its open mode alone must rule it out.
    ASSERT_EQ(::chmod(predictable.c_str(), 0777), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(predictable.c_str(), 65534, 65534), 0);  // nobody's
    }
    const auto config = default_settings(app_id);
    claimed = config.runtime_directory.parent_path();
    EXPECT_EQ(config.runtime_directory.filename(), tor_folder);
    EXPECT_EQ(claimed.parent_path(), "/tmp");
    EXPECT_TRUE(claimed.filename().string().starts_with(predictable.filename().string() + "-")) << claimed;
    struct stat info {};
    ASSERT_EQ(::lstat(claimed.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // Still 0777: the folder was passed over, not tightened and then used.
    ASSERT_EQ(::lstat(predictable.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0777u) << "the other folder is not touched";
}

}  // namespace
}  // namespace hushbox::tor_layer
