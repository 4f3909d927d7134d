/*
 * Builds one lookup table per encode set at compile time, so that testing an ASCII byte is a
 * single table lookup; the encoders and the URL parser's stop tables both ask in_encode_set.
 */
#pragma once
// Percent-encode sets of the URL Standard, applied byte by byte to UTF-8 text.
#include <array>
#include <string>
#include <string_view>

namespace hushbox::url {

// The order must stay that of kSets, which is indexed by these values.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

namespace detail {
constexpr std::array<bool, 128> make_set(EncodeSet set) {
    std::array<bool, 128> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table[0x7f] = true;
    auto add = [&table](std::string_view chars) {
        for (char c : chars) table[static_cast<unsigned char>(c)] = true;
    };
    if (set == EncodeSet::c0_control) return table;
    // The fragment set holds "`" but not "#", so it cannot build on the additions below, where the
    // later sets extend the query set.
    if (set == EncodeSet::fragment) {
        add(" \"<>`");
        return table;
    }
    add(" \"#<>");
    if (set == EncodeSet::query) return table;
    if (set == EncodeSet::special_query) {
        add("'");
        return table;
    }
    add("?^`{}");
    if (set == EncodeSet::path) return table;
    add("/:;=@[\\]|");
    return table;
}

constexpr std::array<std::array<bool, 128>, 6> kSets = {
    make_set(EncodeSet::c0_control), make_set(EncodeSet::fragment), make_set(EncodeSet::query),
    make_set(EncodeSet::special_query), make_set(EncodeSet::path), make_set(EncodeSet::userinfo),
};
}  // namespace detail

constexpr bool in_encode_set(unsigned char byte, EncodeSet set) {
    // The 0x80 test must come first: the tables have only 128 entries.
    return byte >= 0x80 || detail::kSets[static_cast<int>(set)][byte];
}

void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_decode(std::string_view bytes);

}  // namespace hushbox::url
