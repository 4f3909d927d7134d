#pragma once
// The tor daemon as our child process: started from the PATH with our torrc, its log
// output (standard output and error) read continuously so that the last error line is at
// hand when it fails, and reaped when it exits.
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/any_io_executor.hpp>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>

#include "base/result.hpp"

namespace hushbox::tor_layer {

class TorProcess : public std::enable_shared_from_this<TorProcess> {
public:
    using Strand = asio::strand<asio::any_io_executor>;

    // Everything of the process runs on `strand`; call the members from it.
    static Result<std::shared_ptr<TorProcess>> start(Strand strand, const std::filesystem::path& torrc);
    ~TorProcess();

    pid_t pid() const { return pid_; }
    bool exited() const { return exited_; }
    // Safe from any thread: true once tor has exited or begun to exit, even before it was
    // reaped, so a stream that ends while this is false was not ended by tor's death.
    bool gone() const;
    // Why tor stopped, as tor said it: "tor exited: <its last error line>".
    std::string exit_description() const;
    // Waits until the process has exited (at once when it already has).
    asio::awaitable<void> wait_exit();
    void terminate();

private:
    TorProcess(Strand strand, pid_t pid, int output_fd);
    asio::awaitable<void> read_output();
    void note_line(std::string_view line);

    Strand strand_;
    pid_t pid_;
    const int output_fd_;  // owned by output_; kept apart so gone() can poll it from any thread
    asio::posix::stream_descriptor output_;
    asio::steady_timer exit_signal_;  // cancelled when the process has exited
    std::atomic<bool> exited_{false};
    std::string last_error_;
    std::string last_warning_;
};

}  // namespace hushbox::tor_layer
