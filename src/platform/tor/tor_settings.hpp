#pragma once
// Where our tor keeps its state and sockets, and the torrc we write for it.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace hushbox::tor_layer {

struct TorSettings {
    std::filesystem::path data_directory;   // tor's persistent state (locked by the running tor)
    std::filesystem::path cache_directory;  // tor's directory cache
    std::filesystem::path runtime_directory;  // this process's sockets, torrc and any private state copy
    // Lines appended to the torrc. Only test and development deployments set them (for the
    // private test network); the product passes none.
    std::vector<std::string> extra_torrc_lines;
    // A bootstrap that makes no progress for this long fails.
    std::chrono::milliseconds stall_limit = std::chrono::seconds(120);
};

// The per-user XDG locations: $XDG_DATA_HOME/<app_id>/tor, $XDG_CACHE_HOME/<app_id>/tor, and
// $XDG_RUNTIME_DIR/<app_id>/tor-<pid>. Without a runtime dir, /tmp/<app_id>-<uid>/tor-<pid> when
// that folder is ours alone, else under a fresh private folder beside it (made here).
TorSettings default_settings(std::string_view app_id);

// Paths of one attempt to run tor; the sockets live in the runtime folder, never in the
// data directory that another instance may share.
struct TorPaths {
    std::filesystem::path data_directory;
    std::filesystem::path cache_directory;
    std::filesystem::path socks_socket;
    std::filesystem::path control_socket;
    std::filesystem::path cookie_file;
};

// The torrc text; `owner_pid` is the process tor must not outlive.
Result<std::string> torrc_text(const TorPaths& paths, const std::vector<std::string>& extra_lines, long owner_pid);

}  // namespace hushbox::tor_layer
