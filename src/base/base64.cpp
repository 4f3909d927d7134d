/*
 * Converts between bytes and padded base64 in groups of three bytes and four digits, each packed
 * into a 24-bit integer with the first byte or digit on top. Decoding accepts only the text that
 * encoding would produce.
 */
#include "base/base64.hpp"

#include <array>
#include <cstdint>

namespace hushbox::text {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t not_a_digit = 0xff;

// Inverts the alphabet at compile time. The index goes through unsigned char because a plain char
// may be negative.
constexpr std::array<std::uint8_t, 256> digit_values() {
    std::array<std::uint8_t, 256> values{};
    values.fill(not_a_digit);
    for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = std::uint8_t(i);
    return values;
}

constexpr auto digit_value = digit_values();

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = std::uint32_t(std::uint8_t(bytes[i])) << 16 | std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                                    std::uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) text.push_back(alphabet[(group >> shift) & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return text;
    std::uint32_t group = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) group |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    text.push_back(alphabet[(group >> 18) & 63]);
    text.push_back(alphabet[(group >> 12) & 63]);
    text.push_back(rest == 2 ? alphabet[(group >> 6) & 63] : '=');
    text.push_back('=');
    return text;
}

Result<std::string, Base64Fault> base64_decode(std::string_view text, std::size_t max_bytes) {
    if (text.size() % 4 != 0) return failed(Base64Fault::malformed);
    std::size_t padding = 0;
    // A non-empty text has at least four characters here, so looking two back stays in range. An
    // '=' placed earlier is no digit and fails in the loop.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    if (text.size() / 4 * 3 - padding > max_bytes) return failed(Base64Fault::too_large);

    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 - padding);
    const std::size_t digits = text.size() - padding;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        int count = 0;
        for (std::size_t j = i; j < i + 4 && j < digits; ++j, ++count) {
            const std::uint8_t value = digit_value[static_cast<unsigned char>(text[j])];
            if (value == not_a_digit) return failed(Base64Fault::malformed);
            // Digits land at shifts 18, 12, 6 and 0. "TWE=" gives 19, 22 and 4, packed as
            // 0x4D6100, which is "Ma".
            group |= std::uint32_t(value) << (18 - 6 * count);
        }
        // Bits below the last whole byte must be zero: one text per byte string.
        if (count == 2 && (group & 0xffff) != 0) return failed(Base64Fault::malformed);
        // "TWF=" leaves 0x40 in the low byte and is refused, though its upper bytes also spell
        // "Ma".
        if (count == 3 && (group & 0xff) != 0) return failed(Base64Fault::malformed);
        bytes.push_back(char(group >> 16));
        if (count >= 3) bytes.push_back(char(group >> 8 & 0xff));
        if (count == 4) bytes.push_back(char(group & 0xff));
    }
    return bytes;
}

}  // namespace hushbox::text
