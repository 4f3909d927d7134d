/*
 * Starts tor, waits until its bootstrap reaches 100 %, and opens streams through its SOCKS socket.
 * bootstrap() calls start_daemon(), which runs an Attempt on a strand of its own; success yields a
 * shared Daemon, failure undoes what was started. TorClient keeps the current Daemon behind a
 * mutex. open_stream() fetches it through live_daemon(), which starts a new tor from the settings
 * kept in Launch when the old one is gone.
 */
#include "platform/tor/tor_client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/tor/bootstrap_status.hpp"
#include "platform/tor/control_connection.hpp"
#include "platform/tor/state_directory.hpp"
#include "platform/tor/tor_process.hpp"

namespace hushbox::tor_layer {

namespace fs = std::filesystem;
using Strand = TorProcess::Strand;
using Clock = std::chrono::steady_clock;

namespace {

// The parameters are taken by value, so the coroutine owns them after the Daemon is gone. The
// folder is removed only after the exit, when tor no longer uses its files.
asio::awaitable<void> stop(std::shared_ptr<TorProcess> process, std::shared_ptr<ControlConnection> control,
                           fs::path attempt_directory) {
    control->close();
    process->terminate();
    co_await process->wait_exit();
    std::error_code ignored;
    fs::remove_all(attempt_directory, ignored);
}

}  // namespace

// One running tor; stopped, and its sockets and torrc removed, when the last user lets go.
struct TorClient::Daemon {
    Strand strand;
    std::shared_ptr<TorProcess> process;
    std::shared_ptr<ControlConnection> control;  // closing it makes tor exit
    fs::path attempt_directory;
    std::string socks_path;

    // A destructor cannot co_await, so the shutdown is spawned with copies of the members. The
    // executor must keep running for it to finish.
    ~Daemon() { asio::co_spawn(strand, stop(process, control, attempt_directory), asio::detached); }
};

// What a restart needs once bootstrap() has returned. The progress sink is not kept, so a restart
// reports no progress.
struct TorClient::Launch {
    asio::any_io_executor executor;
    TorSettings config;
    NoticeSink notice;
    // Holds one message while a restart is under way, so only one caller restarts tor.
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> restart_gate{executor, 1};
};

namespace {

constexpr auto as_result = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t cookie_length = 32;

// Each attempt gets fresh sockets, so nothing of a failed one is in the way.
std::atomic<unsigned> attempt_counter{0};

asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    // With as_result a cancelled timer simply ends the pause instead of throwing.
    co_await timer.async_wait(as_result);
}

Result<void> write_private_file(const fs::path& path, const std::string& text) {
    // O_NOFOLLOW refuses a link at this name, and O_CLOEXEC keeps the descriptor out of programs
    // started meanwhile.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return error("cannot write " + path.string());
    // A short write counts as a failure, so tor is not started on half a torrc.
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    if (!written) return error("cannot write " + path.string());
    return {};
}

Result<std::string> read_cookie(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::string cookie((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and fails this test too.
    if (cookie.size() != cookie_length) return error("cannot read the authentication cookie");
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char byte : cookie) {
        // Two hex digits for each byte, high half first: 0xAF becomes "AF", and 32 bytes become 64
        // digits.
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0xF]);
    }
    return hex;
}

std::string stalled(const BootstrapStatus& status) { return "bootstrap stalled at " + describe(status); }

// One attempt: everything it starts is stopped and removed again when it fails.
class Attempt {
public:
    // directory_ is built from config_, not from the moved-from parameter; this works because
    // config_ is declared, and so initialised, before it. The first attempt of the process gets
    // the folder "1" under the runtime directory.
    Attempt(Strand strand, TorSettings config, NoticeSink notice, ProgressSink progress)
        : strand_(strand), config_(std::move(config)), notice_(std::move(notice)), progress_(std::move(progress)),
          control_(std::make_shared<ControlConnection>(strand)),
          directory_(config_.runtime_directory / std::to_string(++attempt_counter)) {}

    asio::awaitable<Result<std::shared_ptr<TorClient::Daemon>>> run() {
        auto outcome = co_await start_and_bootstrap();
        if (!outcome) {
            // Cleaning up is awaited here, not left to a destructor, so tor has exited and the
            // folder has been dealt with before the caller sees the error.
            co_await abandon();
            co_return Error{outcome.error()};
        }
        // Built in place: a copied Daemon would stop tor when the copy goes.
        co_return std::shared_ptr<TorClient::Daemon>(
            new TorClient::Daemon{strand_, process_, control_, directory_, (directory_ / "socks").string()});
    }

private:
    // Runs the steps in the order they depend on each other: folders, torrc, process, control
    // socket, cookie, authentication, bootstrap. The first failure is returned as it is, and run()
    // does the cleaning up.
    asio::awaitable<Result<void>> start_and_bootstrap() {
        auto paths = prepare();
        if (!paths) co_return Error{paths.error()};
        auto torrc = torrc_text(*paths, config_.extra_torrc_lines, long(::getpid()));
        if (!torrc) co_return Error{torrc.error()};
        const auto torrc_path = directory_ / "torrc";
        if (auto written = write_private_file(torrc_path, *torrc); !written) co_return written;

        auto process = TorProcess::start(strand_, torrc_path);
        if (!process) co_return Error{process.error()};
        // Stored before the next wait, so that abandon() can stop the process if a later step
        // fails.
        process_ = *process;

        if (auto connected = co_await connect_control(*paths); !connected) co_return connected;
        auto cookie = read_cookie(paths->cookie_file);
        if (!cookie) co_return error("control authentication failed: " + cookie.error());
        const std::string authenticate = "AUTHENTICATE " + *cookie;
        if (auto authenticated = co_await control_->command(authenticate); !authenticated)
            co_return error("control authentication failed: " + authenticated.error());
        // TAKEOWNERSHIP ties tor's life to this connection. Events are switched on before
        // wait_for_bootstrap() asks for the current phase, so no progress falls between the
        // question and the first event.
        for (const char* command : {"TAKEOWNERSHIP", "SETEVENTS STATUS_CLIENT"}) {
            if (auto done = co_await control_->command(command); !done)
                co_return error(std::string("tor refused ") + command + ": " + done.error());
        }
        if (auto ready = co_await wait_for_bootstrap(); !ready) co_return ready;
        // SETEVENTS without names switches the events off. Nothing here reads them after the
        // bootstrap, and they would pile up in the socket.
        if (auto quiet = co_await control_->command("SETEVENTS"); !quiet) co_return error(quiet.error());
        co_return Result<void>{};
    }

    Result<TorPaths> prepare() {
        const auto& runtime = config_.runtime_directory;
        if (auto made = make_private_directory(runtime.parent_path()); !made) return Error{made.error()};
        // Our own folder survives this sweep, because its process is running.
        remove_stale_runtime_directories(runtime.parent_path());
        // The runtime folder comes before directory_, which lies inside it.
        for (const fs::path* directory :
             std::initializer_list<const fs::path*>{&runtime, &directory_, &config_.data_directory, &config_.cache_directory}) {
            if (auto made = make_private_directory(*directory); !made) return Error{made.error()};
        }
        TorPaths paths{config_.data_directory, config_.cache_directory, directory_ / "socks", directory_ / "control",
                       directory_ / "control_auth_cookie"};
        // The copies lie inside the attempt's folder, for example "3/state" for the third attempt,
        // and so are removed together with it.
        if (data_directory_locked(config_.data_directory)) {
            paths.data_directory = directory_ / "state";
            paths.cache_directory = directory_ / "cache";
            if (auto copied = copy_state(config_.data_directory, paths.data_directory); !copied) return Error{copied.error()};
            if (auto copied = copy_state(config_.cache_directory, paths.cache_directory); !copied)
                return Error{copied.error()};
            if (notice_)
                notice_("another running instance holds tor's state; working from a private copy that is not written back");
        }
        return paths;
    }

    // tor opens its control socket once it has read its state, and writes the cookie a
    // moment after; until both are there, connecting or authenticating would fail.
    asio::awaitable<Result<void>> connect_control(const TorPaths& paths) {
        const auto give_up = Clock::now() + config_.stall_limit;
        for (;;) {
            // An exited tor will never open its socket, so its own description is returned at once
            // instead of after the stall limit.
            if (process_->exited()) co_return error(process_->exit_description());
            std::error_code missing;
            // A missing file makes file_size fail, and one still being written is shorter than 32
            // bytes; both mean another round.
            const bool cookie_written = fs::file_size(paths.cookie_file, missing) == cookie_length && !missing;
            // A refused connection is not final either: it is tried again every 50 ms until the
            // limit.
            if (cookie_written && fs::exists(paths.control_socket) && co_await control_->connect(paths.control_socket))
                co_return Result<void>{};
            if (Clock::now() > give_up) co_return error("bootstrap stalled at 0 %: tor opened no control socket");
            co_await pause(std::chrono::milliseconds(50));
        }
    }

    asio::awaitable<Result<void>> wait_for_bootstrap() {
        // Events tell only of changes from now on, so the starting point has to be asked for.
        auto phase = co_await control_->command("GETINFO status/bootstrap-phase");
        if (!phase) co_return error(phase.error());
        BootstrapStatus status;
        // An answer that cannot be parsed leaves the status at 0 %, and the events take it from
        // there. front() is valid because a successful command() returns at least one line.
        if (auto parsed = parse_bootstrap_status(phase->front())) status = *parsed;
        if (progress_) progress_(status);
        auto last_progress = Clock::now();
        while (status.progress < 100) {
            // The limit runs from the last progress, not from the start: with a limit of 60 s and
            // progress 20 s ago, the next wait is 40 s. Once it has run out the wait is clamped to
            // 0, which still hands over events already queued.
            const auto left = config_.stall_limit - (Clock::now() - last_progress);
            auto event = co_await control_->next_event(
                std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0)));
            if (!event) {
                // This text is the one next_event() returns; the two must stay the same, or a
                // stall would be reported as tor having left.
                if (event.error() == "timed out") co_return error(stalled(status));
                co_return error(co_await why_tor_left());
            }
            auto update = parse_bootstrap_status(*event);
            if (!update) continue;
            // Only a higher figure restarts the clock. A line that repeats 10 % updates the
            // warning but wins no more time, and a NOTICE line clears the warning because its own
            // is empty.
            if (update->progress > status.progress) {
                last_progress = Clock::now();
                status = *update;
            } else {
                status.warning = update->warning;
            }
            if (progress_) progress_(status);
        }
        co_return Result<void>{};
    }

    // The control connection ended: tor is exiting, so its last error line is on the way.
    asio::awaitable<std::string> why_tor_left() {
        using namespace asio::experimental::awaitable_operators;
        // Ends on the exit or after five seconds, whichever is first, so the next line has to ask
        // which it was.
        co_await (process_->wait_exit() || pause(std::chrono::seconds(5)));
        co_return process_->exited() ? process_->exit_description() : "tor closed the control connection";
    }

    asio::awaitable<void> abandon() {
        control_->close();
        // Null when the attempt failed before tor was started; then there is only the folder to
        // remove.
        if (process_) {
            process_->terminate();
            co_await process_->wait_exit();
        }
        std::error_code ignored;
        fs::remove_all(directory_, ignored);
    }

    Strand strand_;
    TorSettings config_;
    NoticeSink notice_;
    ProgressSink progress_;
    std::shared_ptr<ControlConnection> control_;
    std::shared_ptr<TorProcess> process_;
    fs::path directory_;
};

// Starts one tor and waits for its bootstrap, on a strand of its own; the result crosses back
// in an optional because co_spawn needs a default-constructible result.
asio::awaitable<Result<std::shared_ptr<TorClient::Daemon>>> start_daemon(
    asio::any_io_executor executor, TorSettings config, NoticeSink notice, ProgressSink progress = {}) {
    auto strand = asio::make_strand(executor);
    // The coroutine's lambda shares ownership, so the Attempt lives until run() has finished.
    auto attempt = std::make_shared<Attempt>(strand, std::move(config), std::move(notice), std::move(progress));
    auto run = [attempt]() -> asio::awaitable<std::optional<Result<std::shared_ptr<TorClient::Daemon>>>> {
        co_return co_await attempt->run();
    };
    // The attempt runs on the new strand, while the caller resumes on its own executor.
    auto outcome = co_await asio::co_spawn(strand, std::move(run), asio::use_awaitable);
    co_return std::move(*outcome);
}

}  // namespace

TorClient::TorClient(std::shared_ptr<Daemon> daemon, std::unique_ptr<Launch> launch)
    : launch_(std::move(launch)), daemon_(std::move(daemon)) {}

TorClient::~TorClient() = default;

std::shared_ptr<TorClient::Daemon> TorClient::current() const {
    // The lock covers only the copying of the pointer. The copy keeps that Daemon alive for the
    // caller even if a restart replaces it meanwhile.
    std::lock_guard lock(mutex_);
    return daemon_;
}

asio::awaitable<Result<std::shared_ptr<TorClient::Daemon>>> TorClient::live_daemon() const {
    auto daemon = current();
    // The usual case: tor is running and the gate is not touched.
    if (!daemon->process->gone()) co_return daemon;

    auto& gate = launch_->restart_gate;
    // The channel has room for one message, so the first sender passes at once and a second waits
    // until the message is taken out.
    co_await gate.async_send(asio::error_code{}, true, asio::use_awaitable);
    struct Release {
        decltype(gate)& held;
        // Runs on each way out, failed restarts included; otherwise later callers would wait at
        // the gate for ever.
        ~Release() { held.try_receive([](asio::error_code, bool) {}); }
    } release{gate};
    // Whoever held the gate before us may have restarted tor already.
    daemon = current();
    if (!daemon->process->gone()) co_return daemon;

    if (launch_->notice) launch_->notice("tor exited; starting it again");
    auto executor = launch_->executor;
    TorSettings config = launch_->config;
    NoticeSink notice = launch_->notice;
    auto restarted = co_await start_daemon(executor, std::move(config), std::move(notice));
    // The dead Daemon stays in place, so the next open_stream() tries a restart again.
    if (!restarted) co_return error("tor exited and could not be started again: " + restarted.error());
    {
        // Taken only for the swap and not across the co_await above, so current() never has to
        // wait for a bootstrap.
        std::lock_guard lock(mutex_);
        daemon_ = *restarted;
    }
    co_return std::move(*restarted);
}

asio::awaitable<Result<TorStream>> TorClient::open_stream(std::string host, std::uint16_t port) const {
    auto daemon = co_await live_daemon();
    if (!daemon) co_return Error{daemon.error()};
    // Named, not temporaries: GCC 12 destroys some temporaries of a co_await expression twice.
    auto executor = co_await asio::this_coro::executor;
    // Holds the process and not the Daemon, so it does not keep tor running, and it goes on asking
    // about the tor this stream began with, even after a restart. The local `daemon` keeps tor up
    // while the stream is being opened.
    std::function<bool()> tor_gone = [process = (*daemon)->process]() { return process->gone(); };
    co_return co_await open_socks_stream(executor, (*daemon)->socks_path, std::move(host), port, std::move(tor_gone));
}

// The number changes when tor is restarted.
long TorClient::process_id() const { return long(current()->process->pid()); }

asio::awaitable<Result<std::shared_ptr<TorClient>>> bootstrap(
    asio::any_io_executor executor, TorSettings config, NoticeSink notice, ProgressSink progress) {
    // Copies the arguments for later restarts; it has to come before they are moved into
    // start_daemon().
    std::unique_ptr<TorClient::Launch> launch(new TorClient::Launch{executor, config, notice});
    auto daemon =
        co_await start_daemon(std::move(executor), std::move(config), std::move(notice), std::move(progress));
    if (!daemon) co_return Error{daemon.error()};
    co_return std::make_shared<TorClient>(std::move(*daemon), std::move(launch));
}

}  // namespace hushbox::tor_layer
