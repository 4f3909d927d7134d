/*
 * Appends the normalized form of a URL host to a caller's string, or returns an error. Bracketed
 * input goes through the IPv6 parser and back to text, and opaque hosts are only checked and
 * percent-encoded. Other input is a domain, rewritten in place at the end of the output: decoded,
 * checked, lower-cased, converted to ASCII if needed, then replaced by an IPv4 address if it ends
 * in a number. Lookup tables built at compile time drive the byte checks.
 */
#include "protocols/url/host.hpp"

#include <array>
#include <cstdint>

#include "protocols/url/idna.hpp"
#include "protocols/url/ip_address.hpp"
#include "protocols/url/percent_encoding.hpp"
#include "protocols/url/url_errors.hpp"

namespace hushbox::url {
namespace {

constexpr std::array<bool, 256> make_forbidden_table() {
    std::array<bool, 256> table{};
    // The explicit length keeps the leading NUL, at which a plain literal would end.
    for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) table[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr auto kForbiddenInHost = make_forbidden_table();

// What a domain byte asks for, as bits so that a whole domain is classified in one pass.
constexpr std::uint8_t kForbidden = 1, kUpperCase = 2, kNonAscii = 4, kPercent = 8;

constexpr std::array<std::uint8_t, 256> make_domain_byte_table() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        // '%' is forbidden here but not in the host table, so opaque hosts may keep their escapes.
        // It also gets kPercent, which makes the caller decode before it looks at kForbidden.
        if (kForbiddenInHost[c] || c <= 0x1f || c == '%' || c == 0x7f) table[c] |= kForbidden;
        if (c >= 'A' && c <= 'Z') table[c] |= kUpperCase;
        if (c >= 0x80) table[c] |= kNonAscii;
        if (c == '%') table[c] |= kPercent;
    }
    return table;
}
constexpr auto kDomainByte = make_domain_byte_table();

bool is_forbidden_host_byte(unsigned char c) { return kForbiddenInHost[c]; }
bool is_forbidden_domain_byte(unsigned char c) { return (kDomainByte[c] & kForbidden) != 0; }

std::uint8_t classify_domain(std::string_view domain) {
    std::uint8_t kinds = 0;
    // For "a%2FB" the flags add up to 11: 9 from '%', 2 from the capitals. Decoded to "a/B" they
    // become 3, as '/' is forbidden.
    for (char c : domain) kinds |= kDomainByte[static_cast<unsigned char>(c)];
    return kinds;
}

bool contains(std::string_view text, bool (*predicate)(unsigned char)) {
    for (char c : text) {
        if (predicate(static_cast<unsigned char>(c))) return true;
    }
    return false;
}

Result<void> append_opaque_host(std::string& out, std::string_view input) {
    if (contains(input, is_forbidden_host_byte)) return error(errors::kInvalidDomainCharacter);
    append_percent_encoded(out, input, EncodeSet::c0_control);
    return {};
}

// `replacement` must not view `out`, whose tail is cut off first.
void replace_from(std::string& out, std::size_t start, std::string_view replacement) {
    out.resize(start);
    out += replacement;
}

}  // namespace

Result<void> append_host(std::string& out, std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return error(errors::kInvalidIpv6);
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return error(errors::kInvalidIpv6);
        out.push_back('[');
        out += serialize_ipv6(*address);
        out.push_back(']');
        return {};
    }
    if (opaque) return append_opaque_host(out, input);
    // The domain is decoded and lower-cased in place at the end of `out`.
    const std::size_t start = out.size();
    std::uint8_t kinds = classify_domain(input);
    if (kinds & kPercent) {
        out += percent_decode(input);
        // Flags of the raw input are stale here, since an escape can hide a slash, a capital or a
        // non-ASCII byte. A '%' that survives decoding is now an error.
        kinds = classify_domain(std::string_view(out).substr(start));
    } else {
        out += input;
    }
    // An all-ASCII domain is only lower-cased (even with "xn--" labels that ToASCII would
    // refuse), so a forbidden ASCII byte fails now; mapped characters (such as a full-width
    // "%") are checked after ToASCII.
    if (kinds & kForbidden) return error(errors::kInvalidDomainCharacter);
    if (kinds & kUpperCase) {
        for (std::size_t i = start; i < out.size(); ++i) {
            if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] | 0x20);
        }
    }
    if (kinds & kNonAscii) {
        auto ascii = domain_to_ascii(std::string_view(out).substr(start));
        if (!ascii) return error(ascii.error());
        if (ascii->empty()) return error(errors::kInvalidDomainName);
        if (contains(*ascii, is_forbidden_domain_byte)) return error(errors::kInvalidDomainCharacter);
        replace_from(out, start, *ascii);
    }
    // Runs last so that digits written as escapes count too: "%31" has become "1" by now.
    if (ends_in_a_number(std::string_view(out).substr(start))) {
        const auto address = parse_ipv4(std::string_view(out).substr(start));
        if (!address) return error(errors::kInvalidIpv4);
        replace_from(out, start, serialize_ipv4(*address));
    }
    return {};
}

}  // namespace hushbox::url
