#pragma once
// A URL parsed by the WHATWG URL Standard's basic URL parser, with its parts in serialised form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace hushbox::url {

class Url {
public:
    std::string href() const;
    std::string protocol() const { return scheme_ + ':'; }
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    std::string host() const;      // hostname, then ":port" when the port is explicit
    std::string hostname() const;  // serialised host; IPv6 addresses keep their brackets
    std::string port() const;      // the explicit port in decimal, or ""
    const std::string& pathname() const { return path_; }
    std::string search() const;  // "?" and the query, or "" when the query is absent or empty
    std::string hash() const;    // "#" and the fragment, or "" when it is absent or empty
    std::string origin() const;  // "null" for opaque origins

    bool has_host() const { return host_.has_value(); }
    bool has_query() const { return query_.has_value(); }
    bool has_opaque_path() const { return opaque_path_; }
    bool is_special() const;
    // Absent when the URL names no port or names its scheme's default port.
    std::optional<std::uint16_t> explicit_port() const { return port_; }
    // The serialised path, and the query without its "?" ("" when absent; see has_query).
    const std::string& path() const { return path_; }
    std::string_view query() const { return query_ ? std::string_view(*query_) : std::string_view(); }

private:
    friend class UrlParser;

    std::size_t href_size() const;  // an upper bound, without building it

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;  // serialised; "" is the empty host
    std::optional<std::uint16_t> port_;
    std::string path_;  // opaque path, or each segment preceded by "/"
    bool opaque_path_ = false;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Fails with exactly one of the texts in url_errors.hpp.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace hushbox::url
