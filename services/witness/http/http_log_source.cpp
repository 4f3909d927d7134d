/*
 * Turns a tile's index and width into a path under the log's prefix and fetches it with one shared
 * HTTP client. read_log_url splits the configured URL into the origin the client connects to and
 * the prefix put before each path, and create builds the client from them. Both tile methods go
 * through fetch, which stops a body that grows too large or arrives too slowly and turns each
 * failure into an error text.
 */
#include "services/witness/http/http_log_source.hpp"

#include <chrono>
#include <cstdio>

#include "services/common/directory_leaf.hpp"

namespace hushbox::services {
namespace {

constexpr std::uint64_t kTileWidth = 256;
constexpr std::size_t kHashBytes = 32;
// A bundle of full tile of the longest leaves, each with its length.
constexpr std::size_t kMaxEntriesBundleBytes = kTileWidth * (2 + kMaxLeafBytes);
// One tile must arrive whole within this, however slowly its bytes drip.
constexpr auto kFetchDeadline = std::chrono::seconds(30);

std::string tile_name(std::uint64_t index, std::uint64_t width) {
    std::string name = tile_index_path(index);
    // A partial tile carries its width: index 5 with width 10 becomes 005.p/10.
    if (width != kTileWidth) name += ".p/" + std::to_string(width);
    return name;
}

}  // namespace

Result<LogUrl> read_log_url(const std::string& url) {
    std::size_t scheme_end = 0;
    if (url.starts_with("https://")) {
        scheme_end = 8;
    } else if (url.starts_with("http://")) {
        scheme_end = 7;
    } else {
        return error("--log-url must start with http:// or https://");
    }
    // The search starts after the scheme, whose own slashes would match first. For host/a/b/ the
    // origin ends at host and the prefix becomes /a/b.
    const std::size_t path = url.find('/', scheme_end);
    LogUrl read{url.substr(0, path), path == std::string::npos ? "" : url.substr(path)};
    while (read.prefix.ends_with('/')) read.prefix.pop_back();
    // An origin no longer than its scheme has no host.
    if (read.origin.size() == scheme_end || read.prefix.find_first_of("?#") != std::string::npos) {
        return error("--log-url must be a host and an optional path");
    }
    return read;
}

std::string tile_index_path(std::uint64_t index) {
    std::vector<std::string> groups;
    // Groups come out lowest first and are joined in reverse: 1234067 gives x001/x234/067. The
    // body runs at least once, so index 0 gives 000.
    do {
        char group[4];
        std::snprintf(group, sizeof group, "%03u", static_cast<unsigned>(index % 1000));
        groups.emplace_back(group);
        index /= 1000;
    } while (index > 0);
    std::string path;
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        if (!path.empty()) path += "/";
        if (it + 1 != groups.rend()) path += "x";
        path += *it;
    }
    return path;
}

Result<std::unique_ptr<HttpLogSource>> HttpLogSource::create(const LogUrl& url,
                                                             const std::optional<std::string>& ca_file) {
    const bool https = url.origin.starts_with("https://");
    if (https && !ca_file) return error("--log-ca is required for an https --log-url");
    if (!https && ca_file) return error("--log-ca is only for an https --log-url");
    auto client = std::make_unique<httplib::Client>(url.origin);
    if (!client->is_valid()) return error("--log-url is not a usable URL");
    if (https) {
        client->set_ca_cert_path(ca_file->c_str());
        client->enable_server_certificate_verification(true);
    }
    client->set_connection_timeout(std::chrono::seconds(10));
    client->set_read_timeout(std::chrono::seconds(10));
    client->set_write_timeout(std::chrono::seconds(10));
    // A redirect is not followed, so fetch sees its status and reports it as an error.
    client->set_follow_location(false);
    client->set_keep_alive(true);
    // A request must not wait for the ACK of its previous write (Nagle) before it leaves.
    client->set_tcp_nodelay(true);
    // The constructor is private, which std::make_unique could not call.
    return std::unique_ptr<HttpLogSource>(new HttpLogSource(url, std::move(client)));
}

Result<std::string> HttpLogSource::entries_tile(std::uint64_t index, std::uint64_t width) {
    return fetch(prefix_ + "/tile/entries/" + tile_name(index, width), kMaxEntriesBundleBytes);
}

Result<std::string> HttpLogSource::hash_tile(std::uint64_t index, std::uint64_t width) {
    // Hashes have a fixed length, so the limit follows the width: 3 hashes allow 96 bytes. It is
    // an upper limit only; a shorter body is returned as it came.
    return fetch(prefix_ + "/tile/0/" + tile_name(index, width), width * kHashBytes);
}

Result<std::string> HttpLogSource::fetch(const std::string& path, std::size_t max_bytes) {
    std::lock_guard one_request(mutex_);
    // Set once the mutex is held, so waiting for another fetch does not use up the time.
    const auto deadline = std::chrono::steady_clock::now() + kFetchDeadline;
    std::string body;
    bool too_large = false;
    auto response = client_->Get(path, [&](const char* data, std::size_t length) {
        if (body.size() + length > max_bytes) {
            too_large = true;
            // Returning false cancels the transfer before the excess is stored.
            return false;
        }
        body.append(data, length);
        // The client's read timeout starts anew with each read, so the total time is checked after
        // each piece. A late piece cancels the transfer, which is reported below as unreachable.
        return std::chrono::steady_clock::now() < deadline;
    });
    // Tested first because a cancelled transfer also leaves no response, and the size is the more
    // useful message.
    if (too_large) return error("log answered " + path + " with more than " + std::to_string(max_bytes) + " bytes");
    if (!response) return error("log unreachable for " + path + ": " + httplib::to_string(response.error()));
    if (response->status != 200) return error("log answered " + path + " with " + std::to_string(response->status));
    return body;
}

}  // namespace hushbox::services
