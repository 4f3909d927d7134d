/*
 * Derives the body length from a response head: 0 where the request or status rules a body out,
 * the agreed Content-Length otherwise, and nullopt when the headers leave it unknown or
 * contradictory.
 */
#include "tor/declared_body_length.hpp"

#include <charconv>
#include <limits>
#include <string_view>

namespace hushbox::tor {
namespace {

// Folds ASCII letters of `name` only, so `lower_case` must already be in lower case.
bool same_name(std::string_view name, std::string_view lower_case) {
    if (name.size() != lower_case.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != lower_case[i]) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// 1*DIGIT; a number too large to hold is larger than any body we accept, so it saturates.
std::optional<std::uint64_t> digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // from_chars stops at the first non-digit and still succeeds, so without this check "42x"
    // would pass as 42.
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint64_t value = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{})
        return std::numeric_limits<std::uint64_t>::max();
    return value;
}

}  // namespace

std::optional<std::uint64_t> declared_body_length(const http::ResponseHead& head, bool head_request) {
    if (head_request || head.status < 200 || head.status == 204 || head.status == 304) return 0;
    std::optional<std::uint64_t> length;
    for (const http::Header& header : head.headers) {
        // Overrides a Content-Length even if one was already read from an earlier header.
        if (same_name(header.name, "transfer-encoding")) return std::nullopt;
        if (!same_name(header.name, "content-length")) continue;
        // A repeated field or a list ("42, 42") is one length only when every member agrees.
        std::string_view rest = header.value;
        for (;;) {
            const std::size_t comma = rest.find(',');
            const auto member = digits(trimmed(rest.substr(0, comma)));
            // "42, 43" fails on the second member, and "42," fails because the empty text after
            // the comma is no number.
            if (!member || (length && *length != *member)) return std::nullopt;
            length = member;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    // Still nullopt here when no Content-Length header was present.
    return length;
}

}  // namespace hushbox::tor
