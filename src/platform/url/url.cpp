/*
 * Puts the parts of a parsed URL back together as text. The parts are stored in serialised form,
 * so these methods join them and add delimiters without encoding again. Absent and empty parts
 * differ: href keeps the "?" of an empty query, while search returns "" in both cases.
 */
#include "platform/url/url.hpp"

#include "platform/url/scheme.hpp"

namespace hushbox::url {

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::size_t Url::href_size() const {
    std::size_t size = scheme_.size() + 1 + path_.size();
    if (host_) {
        // Counts ":" and "@" even without credentials, and 6 bytes for a port, the length of
        // ":65535". Scheme "http", host "h", port 8080 and path "/" give 17 for a text of 14
        // bytes.
        size += 2 + host_->size() + username_.size() + password_.size() + 2 + (port_ ? 6 : 0);
    } else if (!opaque_path_ && path_.starts_with("//")) {
        size += 2;
    }
    if (query_) size += 1 + query_->size();
    if (fragment_) size += 1 + fragment_->size();
    return size;
}

std::string Url::href() const {
    std::string out;
    out.reserve(href_size());
    out += scheme_;
    out.push_back(':');
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) {
                out.push_back(':');
                out += password_;
            }
            out.push_back('@');
        }
        out += *host_;
        if (port_) {
            out.push_back(':');
            out += std::to_string(*port_);
        }
    } else if (!opaque_path_ && path_.starts_with("//")) {
        // Without this, the empty first segment would read back as an authority.
        out += "/.";
    }
    out += path_;
    if (query_) {
        out.push_back('?');
        out += *query_;
    }
    if (fragment_) {
        out.push_back('#');
        out += *fragment_;
    }
    return out;
}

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
        // The scheme check also bounds the recursion: a blob URL inside a blob URL yields "null"
        // instead of another level.
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
        return "null";
    }
    if (scheme_ == "file" || !is_special()) return "null";
    return scheme_ + "://" + host();
}

}  // namespace hushbox::url
