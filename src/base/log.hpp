#pragma once
// The process logger: standard output plus a size-limited file, one line per record:
// [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message, in UTC.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace hushbox::log {

enum class Level { error, warn, info, debug, trace };

struct LogSettings {
    Level max_level = Level::info;
    std::string file_stem;              // product name: the file is <stem>.log
    std::filesystem::path directory;    // created when missing
    std::size_t max_file_bytes = 40'000;
};

// Where a user's log files live: $XDG_STATE_HOME/<app id>/logs, by default ~/.local/state/<app id>/logs.
std::filesystem::path user_log_directory(std::string_view app_id);

// Creates the directory and opens the file; until then records are dropped.
Result<void> install(const LogSettings& settings);

void write(Level level, std::string_view target, std::string_view message);
inline void error(std::string_view target, std::string_view message) { write(Level::error, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::warn, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::info, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::debug, target, message); }

// Pushes buffered records out; the process calls it before it ends on purpose.
void flush();

}  // namespace hushbox::log
