#include "protocols/url/url.hpp"

#include "protocols/url/scheme.hpp"

namespace hushbox::url {

bool Url::is_special() const { return is_special_scheme(scheme()); }

std::string_view Url::password_view() const {
    // With credentials, host_start_ is past the "@"; a ":" right after the username opens the password.
    if (host_start_ == username_end_ || href_[username_end_] != ':') return {};
    return href_view(username_end_ + 1, host_start_ - 1);
}

std::size_t Url::path_end() const {
    if (query_start_ != kAbsent) return query_start_;
    return query_end();
}

std::string_view Url::query() const {
    if (query_start_ == kAbsent) return {};
    return href_view(query_start_ + 1, query_end());
}

std::string_view Url::fragment_view() const {
    if (fragment_start_ == kAbsent) return {};
    return href_view(fragment_start_ + 1, href_.size());
}

std::string Url::hostname() const { return std::string(host_view()); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::host() const {
    // The explicit port follows the host in the href.
    return std::string(href_view(host_start_, port_ ? path_start_ : host_end_));
}

std::string Url::search() const {
    const std::string_view text = query();
    return text.empty() ? std::string() : '?' + std::string(text);
}

std::string Url::hash() const {
    const std::string_view text = fragment_view();
    return text.empty() ? std::string() : '#' + std::string(text);
}

std::string Url::origin() const {
    const std::string_view name = scheme();
    if (name == "blob") {
        // A blob URL carries the origin of the URL in its path, when that one is http(s).
        const auto inner = parse(path_view());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
        return "null";
    }
    if (name == "file" || !is_special()) return "null";
    return std::string(name) + "://" + host();
}

}  // namespace hushbox::url
