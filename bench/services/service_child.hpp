#pragma once
// The benchmark's own PostgreSQL server and the service processes it measures: each started
// before a figure and stopped after it, so every figure starts from the same state.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace hushbox::bench {

[[noreturn]] inline void fail(const std::string& text) {
    std::fprintf(stderr, "bench: %s\n", text.c_str());
    std::exit(1);
}

// tools/postgres/server.sh's server in `state`, removed at the end.
class BenchPostgres {
public:
    explicit BenchPostgres(std::filesystem::path state) : state_(std::move(state)) {
        if (std::system(command("start").c_str()) != 0) fail("PostgreSQL did not start");
        std::string home;
        std::getline(std::ifstream(state_ / "home"), home);
        uri_ = "postgresql:///postgres?host=" + home + "/run&user=hushbox";
    }
    ~BenchPostgres() { std::system(command("remove").c_str()); }
    const std::string& uri() const { return uri_; }

private:
    std::string command(const char* verb) const {
        return std::string("bash '") + HUSHBOX_POSTGRES_SERVER + "' " + verb + " '" + state_.string() + "'";
    }
    std::filesystem::path state_;
    std::string uri_;
};

// A service binary on `port` (0: one the system picks) with a ready file in `folder`; its standard
// error goes to folder/stderr.txt, its "listening on" lines nowhere. Stopped with SIGTERM at the end.
class ServiceChild {
public:
    ServiceChild(const std::string& binary, std::vector<std::string> arguments, const std::filesystem::path& folder,
                 int port = 0) {
        std::filesystem::create_directories(folder);
        const std::string ready = (folder / "ready").string();
        arguments.insert(arguments.begin(), binary);
        arguments.insert(arguments.end(), {"--port", std::to_string(port), "--ready-file", ready});
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The child must not inherit the blocked SIGTERM of this process.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        posix_spawn_file_actions_t outputs;
        posix_spawn_file_actions_init(&outputs);
        posix_spawn_file_actions_addopen(&outputs, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const std::string errors = (folder / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&outputs, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int spawned = posix_spawn(&pid_, binary.c_str(), &outputs, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&outputs);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) fail(binary + " not started");
        while (!std::filesystem::exists(ready) || std::filesystem::file_size(ready) == 0) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) fail(binary + " stopped at start; see " + errors);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::ifstream(ready) >> port_;
    }
    ~ServiceChild() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    ServiceChild(const ServiceChild&) = delete;
    ServiceChild& operator=(const ServiceChild&) = delete;
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace hushbox::bench
