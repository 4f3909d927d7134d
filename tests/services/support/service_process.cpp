/*
 * Runs service binaries as child processes and observes them from outside, through their exit
 * status and files in a state folder. A long-running service is spawned with a ready file to
 * write; start polls for that file and takes the ports from it, and stopping or killing reaps the
 * child and resets pid_. Services expected to quit by themselves go through run_to_end, which also
 * bounds the wait. Both ways share spawn, which appends the child's output to stdout.txt and
 * stderr.txt.
 */
#include "tests/services/support/service_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace hushbox::test {
namespace {

// A service killed mid-answer must fail the request, not the test process.
const bool kIgnoresBrokenPipes = (signal(SIGPIPE, SIG_IGN), true);

pid_t spawn(const std::string& binary, const std::vector<std::string>& arguments,
            const std::filesystem::path& state_folder) {
    std::vector<std::string> all{binary};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const std::string out = (state_folder / "stdout.txt").string();
    const std::string err = (state_folder / "stderr.txt").string();
    pid_t pid = fork();
    if (pid == 0) {
        // Appending keeps the output of earlier runs when a service is restarted in the same
        // folder.
        int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        std::vector<char*> argv;
        // The pointers refer to the strings in `all`, which stay alive until execv replaces the
        // process image. The list must end with a null pointer.
        for (auto& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output the
        // child inherited from the test process; 127 is the shell's status for a command not
        // found.
        _exit(127);
    }
    return pid;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TempFolder::TempFolder() {
    // mkdtemp writes the chosen name over the six X's, so it needs a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "hushbox-services-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
}

TempFolder::~TempFolder() {
    // The overload with an error code reports failure without throwing, as a destructor must not
    // throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

ServiceProcess::ServiceProcess(std::string binary, std::vector<std::string> arguments,
                               std::filesystem::path state_folder)
    : binary_(std::move(binary)), arguments_(std::move(arguments)), state_folder_(std::move(state_folder)) {}

ServiceProcess::~ServiceProcess() {
    // The check matters: pid_ is -1 when nothing runs, and kill would take that as every process
    // it may signal.
    if (pid_ > 0) kill_hard();
}

void ServiceProcess::start() {
    const auto ready = state_folder_ / "ready";
    // A ready file left by an earlier run would be taken for this one's and give the old ports.
    std::filesystem::remove(ready);
    // Works on a copy, so that a restart does not pile up the added options.
    auto arguments = arguments_;
    arguments.insert(arguments.end(), {"--port", "0", "--ready-file", ready.string()});
    pid_ = spawn(binary_, arguments, state_folder_);
    ASSERT_GT(pid_, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(ready)) {
            std::istringstream lines(read_file(ready));
            ports_.clear();
            for (int port = 0; lines >> port;) ports_.push_back(port);
            ASSERT_FALSE(ports_.empty()) << "empty ready file";
            return;
        }
        int status = 0;
        // With WNOHANG the call returns 0 while the child lives. Its pid means it has ended and
        // been reaped, so pid_ is cleared and the destructor will not signal a number that may
        // belong to another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            FAIL() << binary_ << " exited before it was ready: " << error_output();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << binary_ << " did not announce readiness";
}

int ServiceProcess::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A death by signal is reported as the shell does: SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ServiceProcess::kill_hard() {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string ServiceProcess::error_output() const { return read_file(state_folder_ / "stderr.txt"); }

Finished run_to_end(const std::string& binary, const std::vector<std::string>& arguments,
                    const std::filesystem::path& state_folder) {
    // spawn appends, so without this an error message from an earlier run could satisfy the search
    // in expect_refused_starts.
    std::filesystem::remove(state_folder / "stderr.txt");
    pid_t pid = spawn(binary, arguments, state_folder);
    int status = 0;
    // A service that should have refused to start but serves instead fails the test rather than
    // hanging it: after two minutes it is killed, and its end reads as a signal's.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(state_folder / "stderr.txt")};
}

void expect_refused_starts(const std::string& binary, const std::vector<RefusedStart>& cases,
                           const std::filesystem::path& state_folder) {
    for (const RefusedStart& item : cases) {
        auto finished = run_to_end(binary, item.arguments, state_folder);
        // Requiring exactly 1 keeps a crash (128 and up) or a failed exec (127) from passing as a
        // refusal.
        EXPECT_EQ(finished.status, 1) << item.error;
        EXPECT_NE(finished.error_output.find(item.error), std::string::npos) << finished.error_output;
    }
}

}  // namespace hushbox::test
