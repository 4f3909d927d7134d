/*
 * Chooses the per-user folders tor runs in and writes the torrc text that points tor at them. The
 * data and cache folders are the same for each process with one app id, while the runtime folder
 * carries the process id, so sockets of two running instances don't collide. Paths are checked and
 * quoted before they enter the text, and the first unusable one fails the whole torrc.
 */
#include "platform/tor/tor_settings.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/tor/state_directory.hpp"

namespace hushbox::tor_layer {
namespace {

namespace fs = std::filesystem;

// A value that is not an absolute path counts as unset. With XDG_DATA_HOME unset and HOME=/home/u
// the data base is /home/u/.local/share; without HOME it is /.local/share.
fs::path xdg_base(const char* variable, const char* fallback_under_home) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / fallback_under_home;
}

fs::path runtime_base(std::string_view app_id) {
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value && *value == '/') return fs::path(value) / app_id;
    // /tmp is everyone's: another user may have taken the name first. When no private folder can
    // be had at all, the name stays and preparing the attempt reports why it cannot be used.
    const fs::path wanted = fs::path("/tmp") / (std::string(app_id) + "-" + std::to_string(::getuid()));
    // The claimed folder can differ from `wanted`, so the returned path is the one to use.
    auto claimed = claim_shared_private_directory(wanted);
    return claimed ? *claimed : wanted;
}

// Unquoted torrc values end at white space; quoted ones take C escapes.
Result<std::string> torrc_path(const fs::path& path) {
    const std::string text = path.string();
    std::string quoted = "\"";
    // A path /a"b comes out as "/a\"b". A line break is refused because it would end the torrc
    // line in the middle of the value.
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\0') return error("path with a line break: " + text);
        if (c == '"' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "\"";
}

// sun_path holds 108 bytes including the terminating zero.
constexpr std::size_t max_socket_path = 107;

}  // namespace

TorSettings default_settings(std::string_view app_id) {
    TorSettings config;
    config.data_directory = xdg_base("XDG_DATA_HOME", ".local/share") / app_id / "tor";
    config.cache_directory = xdg_base("XDG_CACHE_HOME", ".cache") / app_id / "tor";
    config.runtime_directory = runtime_base(app_id) / ("tor-" + std::to_string(::getpid()));
    return config;
}

Result<std::string> torrc_text(const TorPaths& paths, const std::vector<std::string>& extra_lines, long owner_pid) {
    for (const auto& socket : {paths.socks_socket, paths.control_socket}) {
        // Measures the bare path, since quotes and escapes are not part of the socket address: 107
        // bytes pass, 108 fail.
        if (socket.string().size() > max_socket_path) return error("socket path too long: " + socket.string());
    }
    auto data = torrc_path(paths.data_directory);
    auto cache = torrc_path(paths.cache_directory);
    auto socks = torrc_path(paths.socks_socket);
    auto control = torrc_path(paths.control_socket);
    auto cookie = torrc_path(paths.cookie_file);
    // After this loop all five values are present and can be dereferenced below.
    for (const auto* value : {&data, &cache, &socks, &control, &cookie}) {
        if (!*value) return Error{value->error()};
    }
    std::string text;
    text += "DataDirectory " + *data + "\n";
    text += "CacheDirectory " + *cache + "\n";
    // With ExtendedErrors tor answers failed onion service requests with more specific SOCKS reply
    // codes.
    text += "SocksPort unix:" + *socks + " ExtendedErrors\n";
    text += "ControlPort unix:" + *control + "\n";
    text += "CookieAuthentication 1\n";
    text += "CookieAuthFile " + *cookie + "\n";
    // Tor checks on this process and exits once it is gone, so a crash of ours leaves no tor
    // behind.
    text += "__OwningControllerProcess " + std::to_string(owner_pid) + "\n";
    for (const auto& line : extra_lines) {
        // Each entry must stay a single torrc line; otherwise it is added as it is, unquoted,
        // after our own options.
        if (line.find_first_of("\r\n") != std::string::npos) return error("torrc line with a line break");
        text += line + "\n";
    }
    return text;
}

}  // namespace hushbox::tor_layer
