#include "platform/url/url.hpp"

#include "platform/url/scheme.hpp"

namespace hushbox::url {

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::hostname() const { return host_ ? *host_ : std::string(); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::host() const {
    if (!host_) return {};
    return port_ ? *host_ + ':' + std::to_string(*port_) : *host_;
}

std::string Url::search() const { return query_ && !query_->empty() ? '?' + *query_ : std::string(); }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? '#' + *fragment_ : std::string(); }

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL carries the origin of the URL in its path, when that one is http(s).
        const auto inner = parse(path_);
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
        return "null";
    }
    if (scheme_ == "file" || !is_special()) return "null";
    return scheme_ + "://" + host();
}

}  // namespace hushbox::url
