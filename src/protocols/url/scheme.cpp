/*
 * Looks schemes up by exact match in one small table, so callers pass them in lower case, as the
 * URL parser does.
 */
#include "protocols/url/scheme.hpp"

#include <array>
#include <utility>

namespace hushbox::url {
namespace {

constexpr std::uint16_t kNoPort = 0;
constexpr std::array<std::pair<std::string_view, std::uint16_t>, 6> kSpecialSchemes = {{
    {"ftp", 21}, {"file", kNoPort}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
}};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    for (const auto& [name, port] : kSpecialSchemes) {
        if (name == scheme) return true;
    }
    return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& [name, port] : kSpecialSchemes) {
        // "file" is special but has no default port, so it gives nullopt just like an unknown
        // scheme.
        if (name == scheme && port != kNoPort) return port;
    }
    return std::nullopt;
}

}  // namespace hushbox::url
