/*
 * Drives the logger through its public calls and checks what reaches stdout, the log file and the
 * rotated file, then a failing install and the choice of the default folder. The Log tests share
 * one installed logger and one folder, so records of one test may still be in the file when the
 * next runs. They call flush() before looking at any output.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/log.hpp"

namespace hushbox::log {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the caller's search for a line fails.
std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One process-wide logger: install once for the whole suite, in a fresh folder below a missing parent.
class Log : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps runs at the same time apart. Neither "nested" nor "logs" exists
        // yet, so install has to make the whole chain.
        directory_ = fs::temp_directory_path() / ("hushbox-log-test-" + std::to_string(::getpid())) / "nested" / "logs";
        // Two parents up is the folder named after the process id; removing it clears what an
        // earlier process with the same id left behind.
        fs::remove_all(directory_.parent_path().parent_path());
        ASSERT_TRUE(install({.max_level = Level::info, .file_stem = "Hushbox", .directory = directory_}).ok());
    }
    static void TearDownTestSuite() { fs::remove_all(directory_.parent_path().parent_path()); }
    // Static because the suite's set-up runs without a fixture object.
    static fs::path directory_;
};
fs::path Log::directory_;

TEST_F(Log, InfoGoesToStdoutAndFileInTheLineLayoutDebugNowhere) {
    ::testing::internal::CaptureStdout();
    info("app_lib::tor", "[tor] bootstrapped");
    debug("app_lib::tor", "a debug record");
    error("app_lib", "an error record");
    flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string file = read(directory_ / "Hushbox.log");
    const std::regex info_line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib::tor\]\[INFO\] \[tor\] bootstrapped\n)");
    const std::regex error_line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app_lib\]\[ERROR\] an error record\n)");
    // Both outputs must carry the same layout. A search rather than a full match, since other
    // records may surround the line.
    for (const std::string& text : {out, file}) {
        EXPECT_TRUE(std::regex_search(text, info_line)) << text;
        EXPECT_TRUE(std::regex_search(text, error_line)) << text;
        EXPECT_EQ(text.find("a debug record"), std::string::npos);
    }
}

TEST_F(Log, TimestampIsUtc) {
    ::testing::internal::CaptureStdout();
    // The time is taken on both sides of the record, so one written as the minute turns still
    // matches: with 12:00:59 before and 12:01:00 after, either minute is accepted.
    const std::time_t before = std::time(nullptr);
    info("app_lib", "clock check");
    flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::time_t after = std::time(nullptr);
    std::tm utc_before{}, utc_after{};
    gmtime_r(&before, &utc_before);
    gmtime_r(&after, &utc_after);
    char first[32], second[32];
    std::strftime(first, sizeof first, "[%Y-%m-%d][%H:%M", &utc_before);
    std::strftime(second, sizeof second, "[%Y-%m-%d][%H:%M", &utc_after);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_TRUE(out.rfind(first, 0) == 0 || out.rfind(second, 0) == 0) << out;
}

TEST_F(Log, FileRotatesPastFortyThousandBytes) {
    ::testing::internal::CaptureStdout();
    const std::string message(200, 'x');
    // 400 messages of 200 bytes make 80,000 bytes even without their prefixes, twice the size
    // allowed below, so the file has to rotate.
    for (int i = 0; i < 400; ++i) info("app_lib", message);
    flush();
    ::testing::internal::GetCapturedStdout();
    EXPECT_LE(fs::file_size(directory_ / "Hushbox.log"), 40000u);
    EXPECT_TRUE(fs::exists(directory_ / "Hushbox.1.log"));
}

TEST(LogInstall, FailsWhenTheDirectoryCannotBeCreated) {
    const fs::path blocker = fs::temp_directory_path() / ("hushbox-log-blocker-" + std::to_string(::getpid()));
    // A regular file cannot hold a folder, so creation fails even for root, whom a folder's
    // permissions would not stop. The temporary stream closes at the end of the statement, before
    // install runs.
    std::ofstream(blocker) << "a file where a folder should be";
    const auto installed = install({.file_stem = "Hushbox", .directory = blocker / "logs"});
    // Removed before the assertions, so that a failing one leaves nothing behind.
    fs::remove(blocker);
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.error().find("cannot create log directory"), std::string::npos);
}

TEST(LogDirectory, FollowsXdgStateHomeElseHome) {
    ::setenv("XDG_STATE_HOME", "/state", 1);
    EXPECT_EQ(user_log_directory("app.id"), fs::path("/state/app.id/logs"));
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", "/home/someone", 1);
    // Only the path under HOME gets ".local/state"; XDG_STATE_HOME already names the state folder
    // itself.
    EXPECT_EQ(user_log_directory("app.id"), fs::path("/home/someone/.local/state/app.id/logs"));
}

}  // namespace
}  // namespace hushbox::log
