/*
 * Spawns tor with its standard output and error joined on one pipe, and reads that pipe in a
 * coroutine on the strand. The reader keeps the latest [err] and [warn] messages, which later
 * explain why tor stopped. When the pipe ends it reaps the child, sets exited_ and wakes the
 * coroutines in wait_exit. Between tor's death and the reaping exited_ is still false; gone()
 * covers that gap by asking the pipe and the kernel directly.
 */
#include "platform/tor/tor_process.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it hands our environment on to tor.
extern char** environ;

namespace hushbox::tor_layer {
namespace {

// The kernel marks a process as exiting before it closes any of its files, so a socket that
// tor's death closed is never seen before this says so. An unreadable /proc says nothing.
bool kernel_reports_exiting(pid_t pid) {
    constexpr unsigned long exiting_flag = 0x4;  // PF_EXITING
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The program name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last one. From "42 (tor) S 1 ..." the rest is " S 1 ...".
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) return false;
    std::istringstream fields(line.substr(name_end + 1));
    char state = 0;
    long ppid = 0, group = 0, session = 0, terminal = 0, terminal_group = 0;
    unsigned long flags = 0;
    if (!(fields >> state >> ppid >> group >> session >> terminal >> terminal_group >> flags)) return false;
    // Z is a process that has died but is not yet reaped, X one that is dead.
    return state == 'Z' || state == 'X' || (flags & exiting_flag) != 0;
}

// tor's log lines read "<date> <time> [level] message".
std::string_view message_after(std::string_view line, std::string_view level_tag) {
    // Gives an empty view both when the tag is missing and when nothing follows it. The result
    // points into `line`, so it must be copied to outlive it.
    const auto at = line.find(level_tag);
    if (at == std::string_view::npos) return {};
    auto message = line.substr(at + level_tag.size());
    while (message.starts_with(' ')) message.remove_prefix(1);
    return message;
}

}  // namespace

Result<std::shared_ptr<TorProcess>> TorProcess::start(Strand strand, const std::filesystem::path& torrc) {
    int output[2];
    // Close-on-exec keeps both ends out of other programs we start. The copies dup2 makes in the
    // child don't carry the flag, so tor keeps its output.
    if (::pipe2(output, O_CLOEXEC) != 0) return error(std::string("could not start tor: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    const std::string torrc_path = torrc.string();
    char program[] = "tor";
    char option[] = "-f";
    char* argv[] = {program, option, const_cast<char*>(torrc_path.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, hence strerror(failure)
    // below.
    const int failure = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    // The parent's write end has to be closed next: while it is open the pipe never ends, and
    // read_output would never get to reaping tor.
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    if (failure != 0) {
        ::close(output[0]);
        if (failure == ENOENT) return error("tor is not installed (no tor program on the PATH)");
        return error(std::string("could not start tor: ") + std::strerror(failure));
    }

    // From here output_ owns the read end of the pipe.
    std::shared_ptr<TorProcess> process(new TorProcess(strand, pid, output[0]));
    asio::co_spawn(strand, [process]() { return process->read_output(); }, asio::detached);
    return process;
}

TorProcess::TorProcess(Strand strand, pid_t pid, int output_fd)
    : strand_(strand), pid_(pid), output_fd_(output_fd), output_(strand, output_fd), exit_signal_(strand) {
    // The timer never expires by itself, so a wait on it ends only by cancellation.
    exit_signal_.expires_at(asio::steady_timer::time_point::max());
}

TorProcess::~TorProcess() = default;

asio::awaitable<void> TorProcess::read_output() {
    auto self = shared_from_this();  // the reader keeps the process record until tor exits
    std::string buffer;
    for (;;) {
        // One read can bring in more than a line, and `length` counts up to and including the
        // newline. With "a\nbc" buffered it is 2: "a" is noted and "bc" stays for the next round.
        auto [failure, length] = co_await asio::async_read_until(
            output_, asio::dynamic_buffer(buffer), '\n', asio::experimental::as_tuple(asio::use_awaitable));
        if (failure) break;
        note_line(std::string_view(buffer).substr(0, length - 1));
        buffer.erase(0, length);
    }
    // A last line without a newline may be the very one that says why tor stopped.
    if (!buffer.empty()) note_line(buffer);
    // The output ends when tor exits, so this wait is short.
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    // Set before the cancel, so that a woken waiter already sees it, and after the reaping, so
    // that it also means the pid is no longer ours to signal.
    exited_ = true;
    exit_signal_.cancel();
}

void TorProcess::note_line(std::string_view line) {
    // Later messages replace earlier ones, separately for each level.
    if (auto message = message_after(line, "[err]"); !message.empty()) last_error_ = message;
    else if (auto warning = message_after(line, "[warn]"); !warning.empty()) last_warning_ = warning;
}

std::string TorProcess::exit_description() const {
    // tor ends a configuration failure with "Reading config failed--see warnings above.";
    // the warning itself says what was wrong.
    const bool error_points_back = last_error_.find("see warnings above") != std::string::npos;
    // The warning is used when there is no error line, or when the error only points back to it.
    // With the error "Reading config failed--see warnings above." and the warning "Bad port" the
    // result is "tor exited: Bad port".
    const std::string& line = (last_error_.empty() || (error_points_back && !last_warning_.empty())) ? last_warning_ : last_error_;
    if (line.empty()) return "tor exited without an error message";
    return "tor exited: " + line;
}

asio::awaitable<void> TorProcess::wait_exit() {
    // The cancel reaches only waits already pending; one begun after the exit would never end.
    if (exited_) co_return;
    co_await exit_signal_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

bool TorProcess::gone() const {
    if (exited_) return true;
    // No events are requested because poll reports POLLHUP regardless. The zero timeout makes this
    // a check that does not wait.
    pollfd output{output_fd_, 0, 0};
    if (::poll(&output, 1, 0) == 1 && (output.revents & POLLHUP) != 0) return true;
    return kernel_reports_exiting(pid_);
}

void TorProcess::terminate() {
    // Only asks tor to stop; read_output still does the reaping. Once reaped, the pid may belong
    // to another process, so no signal is sent then.
    if (!exited_) ::kill(pid_, SIGTERM);
}

}  // namespace hushbox::tor_layer
