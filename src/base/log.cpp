/*
 * Sends log lines to standard output and to a rotating file through one shared logger. Until
 * install has succeeded, writing and flushing do nothing, so code may log at any time.
 */
#include "base/log.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "base/private_files.hpp"

namespace hushbox::log {
namespace {

std::shared_ptr<spdlog::logger> installed;  // set once in install, before other threads log
// Guards installed: it is read only after this flag is seen true.
std::atomic<bool> ready{false};

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::error: return spdlog::level::err;
        case Level::warn: return spdlog::level::warn;
        case Level::info: return spdlog::level::info;
        case Level::debug: return spdlog::level::debug;
        case Level::trace: return spdlog::level::trace;
    }
    // Reached only by a value outside the enum, which is treated as info.
    return spdlog::level::info;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::error: return "ERROR";
        case Level::warn: return "WARN";
        case Level::info: return "INFO";
        case Level::debug: return "DEBUG";
        case Level::trace: return "TRACE";
    }
    return "INFO";
}

}  // namespace

std::filesystem::path user_log_directory(std::string_view app_id) {
    std::filesystem::path state;
    // A relative XDG_STATE_HOME is ignored, as the result would depend on the working directory.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        state = std::filesystem::path(home) / ".local" / "state";
    } else {
        state = std::filesystem::temp_directory_path();
    }
    return state / std::string(app_id) / "logs";
}

Result<void> install(const LogSettings& settings) {
    if (auto folder = files::make_private_folder(settings.directory); !folder) {
        return hushbox::error("cannot create log directory " + files::describe(folder.error()));
    }
    try {
        const auto file = settings.directory / (settings.file_stem + ".log");
        // The final 1 keeps a single rotated file beside the current one, so disk use stays near
        // twice max_file_bytes.
        auto file_sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), settings.max_file_bytes, 1);
        // A file left by an older run may still be readable by others.
        if (auto kept = files::make_private_file(file, files::IfMissing::create); !kept) {
            return hushbox::error("cannot open log file: " + files::describe(kept.error()));
        }
        auto stdout_sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        auto logger = std::make_shared<spdlog::logger>("hushbox", spdlog::sinks_init_list{stdout_sink, file_sink});
        // Target and level travel inside the payload, so one logger serves every target.
        logger->set_pattern("[%Y-%m-%d][%H:%M:%S]%v", spdlog::pattern_time_type::utc);
        logger->set_level(to_spdlog(settings.max_level));
        // Trace is the lowest level, so each accepted line is flushed at once and survives a crash
        // of the process.
        logger->flush_on(spdlog::level::trace);
        installed = std::move(logger);
        // Must come after installed is set. The release pairs with the acquire in write and flush,
        // so a thread that sees true also sees the finished logger.
        ready.store(true, std::memory_order_release);
        return {};
    } catch (const spdlog::spdlog_ex& failure) {
        // Sink and logger setup report failure by throwing, which is turned into a Result here.
        return hushbox::error(std::string("cannot open log file: ") + failure.what());
    }
}

void write(Level level, std::string_view target, std::string_view message) {
    if (!ready.load(std::memory_order_acquire)) return;
    const auto spd_level = to_spdlog(level);
    // Skips formatting for lines below the configured level.
    if (!installed->should_log(spd_level)) return;
    // The message is passed as an argument, not as the format string, so braces in it are printed
    // as they are.
    installed->log(spd_level, "[{}][{}] {}", target, level_name(level), message);
}

void flush() {
    if (ready.load(std::memory_order_acquire)) installed->flush();
}

}  // namespace hushbox::log
