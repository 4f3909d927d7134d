#pragma once
// The log's tiles fetched from its tile prefix (--log-url) over HTTP, or HTTPS with the CA file
// given. Every fetch is bounded in size and time: the log is no more trusted than anyone else.
#include <httplib.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "services/witness/core/log_source.hpp"

namespace hushbox::services {

struct LogUrl {
    std::string origin;  // "http(s)://host[:port]"
    std::string prefix;  // the path before "/tile/", without a final slash
};
// "http://" or "https://", a host, an optional port and an optional path.
Result<LogUrl> read_log_url(const std::string& url);

// tlog-tiles §Merkle Tree: N as 3-digit groups, all but the last prefixed "x".
std::string tile_index_path(std::uint64_t index);

class HttpLogSource : public LogSource {
public:
    // `ca_file` is required for https and refused for http.
    static Result<std::unique_ptr<HttpLogSource>> create(const LogUrl& url, const std::optional<std::string>& ca_file);

    Result<std::string> entries_tile(std::uint64_t index, std::uint64_t width) override;
    Result<std::string> hash_tile(std::uint64_t index, std::uint64_t width) override;

private:
    HttpLogSource(const LogUrl& url, std::unique_ptr<httplib::Client> client)
        : prefix_(url.prefix), client_(std::move(client)) {}
    Result<std::string> fetch(const std::string& path, std::size_t max_bytes);
    const std::string prefix_;
    std::mutex mutex_;  // one request on the connection at a time
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace hushbox::services
