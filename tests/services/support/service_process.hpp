#pragma once
// Runs a service binary as a child process on a free loopback port with its own data folder.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace hushbox::test {

// A fresh folder under the system temp folder, removed with its contents at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class ServiceProcess {
public:
    // Arguments come after the binary; --port 0 and --ready-file are added.
    ServiceProcess(std::string binary, std::vector<std::string> arguments, std::filesystem::path state_folder);
    ~ServiceProcess();

    // Starts and waits until the service has announced its port; fails the test otherwise.
    void start();
    // SIGTERM, then waits for exit; returns the exit status.
    int stop();
    void kill_hard();  // SIGKILL, no clean-up
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The announced ports in the order of the ready file: 0 the main listener, 1 the next.
    int port(std::size_t listener = 0) const { return listener < ports_.size() ? ports_[listener] : 0; }
    std::string error_output() const;

private:
    std::string binary_;
    std::vector<std::string> arguments_;
    std::filesystem::path state_folder_;
    pid_t pid_ = -1;
    std::vector<int> ports_;
};

// Runs the binary with the given arguments to completion; returns its exit status and stderr.
struct Finished {
    int status;
    std::string error_output;
};
Finished run_to_end(const std::string& binary, const std::vector<std::string>& arguments,
                    const std::filesystem::path& state_folder);

// Each start exits with status 1 and names its problem on standard error.
struct RefusedStart {
    std::vector<std::string> arguments;
    std::string error;
};
void expect_refused_starts(const std::string& binary, const std::vector<RefusedStart>& cases,
                           const std::filesystem::path& state_folder);

}  // namespace hushbox::test
