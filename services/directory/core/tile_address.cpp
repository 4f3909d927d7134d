#include "services/directory/core/tile_address.hpp"

#include <charconv>
#include <limits>

namespace hushbox::services {
namespace {

// The longest a valid path gets: "entries/" or a level and "/", seven groups of N
// ("x018/x446/x744/x073/x709/x551/615"), ".p/255".
constexpr std::size_t kMaxPathLength = 8 + 7 * 5 + 6;
constexpr std::uint64_t kMaxLevel = 5;

// Decimal without sign or leading zeros, within [low, high].
std::optional<std::uint64_t> plain_decimal(std::string_view text, std::uint64_t low, std::uint64_t high) {
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc{} || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> three_digits(std::string_view text) {
    if (text.size() != 3) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// tlog-tiles: N as zero-padded 3-digit path elements, all but the last prefixed "x".
std::optional<std::uint64_t> tile_index(std::string_view text) {
    std::uint64_t value = 0;
    bool first = true;
    while (true) {
        const std::size_t slash = text.find('/');
        const bool last = slash == std::string_view::npos;
        std::string_view group = last ? text : text.substr(0, slash);
        if (!last) {
            if (!group.starts_with('x')) return std::nullopt;
            group.remove_prefix(1);
        }
        const auto digits = three_digits(group);
        // One index has one path: no leading group of zeros.
        if (!digits || (first && !last && *digits == 0)) return std::nullopt;
        if (value > (std::numeric_limits<std::uint64_t>::max() - *digits) / 1000) return std::nullopt;
        value = value * 1000 + *digits;
        if (last) return value;
        text.remove_prefix(slash + 1);
        first = false;
    }
}

}  // namespace

std::optional<TileAddress> parse_tile_path(std::string_view path) {
    if (path.size() > kMaxPathLength) return std::nullopt;
    TileAddress address;
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view head = path.substr(0, slash);
    if (head == "entries") {
        address.entries = true;
    } else {
        // tlog-tiles, "Merkle Tree": a level is 0 to 5; six levels of 8 cover any 64-bit size.
        const auto level = plain_decimal(head, 0, kMaxLevel);
        if (!level) return std::nullopt;
        address.level = static_cast<std::uint8_t>(*level);
    }
    std::string_view rest = path.substr(slash + 1);
    if (const std::size_t partial = rest.find(".p/"); partial != std::string_view::npos) {
        const auto width = plain_decimal(rest.substr(partial + 3), 1, kTileWidth - 1);
        if (!width) return std::nullopt;
        address.width = *width;
        rest = rest.substr(0, partial);
    }
    const auto index = tile_index(rest);
    if (!index) return std::nullopt;
    address.index = *index;
    return address;
}

}  // namespace hushbox::services
