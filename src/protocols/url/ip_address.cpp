/*
 * Turns IPv4 and IPv6 text into numbers and numbers back into text. The test for a numeric last
 * label and the IPv4 parser share one number reader, so both follow the same radix rules: decimal,
 * octal after a leading 0, hexadecimal after 0x. The IPv6 parser fills eight 16-bit pieces from
 * left to right and afterwards moves those behind a "::" to the end. No state is kept between
 * calls, and the parsers report bad input as nullopt, without a reason.
 */
#include "protocols/url/ip_address.hpp"

namespace hushbox::url {
namespace {

// At most 2^40 * 16 + 15 is computed before the next cap, far inside 64 bits, and 2^40 itself is
// above the largest limit in parse_ipv4, 2^32.
constexpr std::uint64_t kBeyondIpv4 = std::uint64_t{1} << 40;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int digit_value(char c, int radix) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    // A digit too large for the radix counts as no digit, so "08" is refused: 8 is not below radix
    // 8.
    return value < radix ? value : -1;
}

// Long parts saturate instead of overflowing: anything past 2^32 fails the range checks anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // A bare "0x" has no digits left by now and yields 0.
    std::uint64_t value = 0;
    for (char c : input) {
        const int digit = digit_value(c, radix);
        if (digit < 0) return std::nullopt;
        value = value * radix + digit;
        if (value > kBeyondIpv4) value = kBeyondIpv4;
    }
    return value;
}

bool is_hex(char c) { return digit_value(c, 16) >= 0; }

}  // namespace

bool ends_in_a_number(std::string_view domain) {
    if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    // A number ends in a digit of some radix or in the "x" of a bare "0x"; most names do not.
    if (domain.empty() || (!is_hex(domain.back()) && domain.back() != 'x' && domain.back() != 'X')) return false;
    const std::size_t dot = domain.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    // One trailing dot is allowed: it ends the last part instead of starting an empty one.
    if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    for (;;) {
        if (count == numbers.size()) return std::nullopt;
        const std::size_t dot = input.find('.');
        const auto number = parse_ipv4_number(input.substr(0, dot));
        if (!number) return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        input.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const std::uint64_t last = numbers[count - 1];
    // The last part fills all the bytes the others leave: with count 2 its limit is 2^24. So
    // "1.258" gives 1 * 2^24 + 258 = 16777474, which is 1.0.1.2.
    if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
    Ipv6Address address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    const auto at_end = [&] { return p >= input.size(); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        // The "::" stands for at least one zero piece, so it uses up an index; compress marks the
        // piece after it.
        compress = ++piece;
    }
    while (!at_end()) {
        if (piece == 8) return std::nullopt;
        if (input[p] == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && !at_end() && is_hex(input[p])) {
            value = value * 16 + digit_value(input[p], 16);
            ++p;
            ++length;
        }
        if (!at_end() && input[p] == '.') {
            if (length == 0 || piece > 6) return std::nullopt;
            p -= length;
            int numbers_seen = 0;
            while (!at_end()) {
                if (numbers_seen > 0) {
                    if (input[p] != '.' || numbers_seen >= 4) return std::nullopt;
                    ++p;
                }
                if (at_end() || !is_digit(input[p])) return std::nullopt;
                int ipv4_piece = -1;
                while (!at_end() && is_digit(input[p])) {
                    const int number = input[p] - '0';
                    // A 0 followed by another digit is a leading zero, which is refused here
                    // although parse_ipv4 takes it as octal.
                    if (ipv4_piece == 0) return std::nullopt;
                    ipv4_piece = ipv4_piece < 0 ? number : ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal bytes share a piece: 192.168 gives 192, then 192 * 256 + 168 =
                // 0xc0a8.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (!at_end() && input[p] == ':') {
            ++p;
            if (at_end()) return std::nullopt;
        } else if (!at_end()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // "1::2:3" leaves 1, 0, 2, 3 with piece 4 and compress 2, so two swaps move 3 to index 7
        // and 2 to index 6, and the zeros end up between. Going from the back keeps the order.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xff);
        if (shift) out.push_back('.');
    }
    return out;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    // The first longest run of two or more zero pieces becomes "::".
    std::size_t best_start = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        // Strictly greater keeps the first of equal runs, and starting from 1 leaves a single zero
        // piece as "0".
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out;
    constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            // The piece before has already written its ":", so one more completes the "::".
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        const std::uint16_t piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int nibble = (piece >> shift) & 0xf;
            // Leading zero digits are dropped, but the last digit is kept so that a zero piece
            // prints "0".
            if (nibble || started || shift == 0) {
                out.push_back(digits[nibble]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
    return out;
}

}  // namespace hushbox::url
