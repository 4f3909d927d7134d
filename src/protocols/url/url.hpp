#pragma once
// A URL parsed by the WHATWG URL Standard's basic URL parser. It is kept as its serialisation
// (the href) with the offsets of each part, so parsing fills one string and the parts are
// slices of it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace hushbox::url {

class Url {
public:
    const std::string& href() const { return href_; }
    std::string protocol() const { return std::string(href_view(0, scheme_end_ + 1)); }
    std::string_view scheme() const { return href_view(0, scheme_end_); }
    std::string username() const { return std::string(username_view()); }
    std::string password() const { return std::string(password_view()); }
    std::string host() const;      // hostname, then ":port" when the port is explicit
    std::string hostname() const;  // serialised host; IPv6 addresses keep their brackets
    std::string port() const;      // the explicit port in decimal, or ""
    std::string pathname() const { return std::string(path_view()); }
    std::string search() const;  // "?" and the query, or "" when the query is absent or empty
    std::string hash() const;    // "#" and the fragment, or "" when it is absent or empty
    std::string origin() const;  // "null" for opaque origins

    bool has_host() const { return has_host_; }
    bool has_query() const { return query_start_ != kAbsent; }
    bool has_opaque_path() const { return opaque_path_; }
    bool is_special() const;
    // Absent when the URL names no port or names its scheme's default port.
    std::optional<std::uint16_t> explicit_port() const { return port_; }
    // The serialised path, and the query without its "?" ("" when absent; see has_query).
    std::string path() const { return pathname(); }
    std::string_view query() const;

private:
    friend class UrlParser;

    static constexpr std::size_t kAbsent = std::string::npos;

    std::string_view href_view(std::size_t begin, std::size_t end) const {
        return std::string_view(href_).substr(begin, end - begin);
    }
    std::string_view username_view() const { return href_view(username_start(), username_end_); }
    std::string_view password_view() const;
    std::string_view host_view() const { return href_view(host_start_, host_end_); }
    std::string_view path_view() const { return href_view(path_start_, path_end()); }
    std::string_view fragment_view() const;
    std::size_t username_start() const { return has_host_ ? scheme_end_ + 3 : scheme_end_ + 1; }
    std::size_t path_end() const;
    std::size_t query_end() const { return fragment_start_ != kAbsent ? fragment_start_ : href_.size(); }

    // href_ is scheme ":" ["//" [username [":" password] "@"] host [":" port]] path
    // ["?" query] ["#" fragment]; a host-less path that starts with "//" is preceded by "/.".
    std::string href_;
    std::size_t scheme_end_ = 0;  // the ":"
    std::size_t username_end_ = 0;
    std::size_t host_start_ = 0;
    std::size_t host_end_ = 0;
    std::size_t path_start_ = 0;
    std::size_t query_start_ = kAbsent;     // the "?"
    std::size_t fragment_start_ = kAbsent;  // the "#"
    std::optional<std::uint16_t> port_;
    bool has_host_ = false;  // the empty host counts as a host
    bool opaque_path_ = false;
};

// Fails with exactly one of the texts in url_errors.hpp.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace hushbox::url
