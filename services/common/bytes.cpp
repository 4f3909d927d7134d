/*
 * Hashes bytes with SHA-256 and converts them to and from lower-case hex and padded Base64. Both
 * hash functions feed their inputs to one incremental helper, so several pieces are hashed as one
 * run of bytes without being joined in memory. The encoders accept any bytes. Of the two decoders
 * only the Base64 one checks its input, while the hex one relies on the caller having checked the
 * text first. Nothing is shared between calls except constant tables.
 */
#include "services/common/bytes.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace hushbox::services {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value, or -1 outside the alphabet. '=' also gives -1, so the
// decoder has to deal with padding before it asks.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Hashes the parts in order with no separator or length between them, so {"a", "bc"} and {"ab",
// "c"} give the same digest.
Digest digest_of(std::initializer_list<std::string_view> parts) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) throw std::bad_alloc();
    Digest out{};
    unsigned int length = 0;
    bool ok = EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1;
    // After one failed step the short circuit skips the rest, yet control still reaches the free
    // below; throwing here would leak the context.
    for (std::string_view part : parts) ok = ok && EVP_DigestUpdate(context, part.data(), part.size()) == 1;
    ok = ok && EVP_DigestFinal_ex(context, out.data(), &length) == 1;
    EVP_MD_CTX_free(context);
    if (!ok || length != out.size()) throw std::runtime_error("sha-256 failed");
    return out;
}

}  // namespace

Digest sha256(std::string_view bytes) { return digest_of({bytes}); }

Digest sha256_prefixed(std::uint8_t prefix, std::string_view first, std::string_view second) {
    // The view passed on points at this local, which stays alive until the digest has been
    // computed.
    const char prefix_byte = static_cast<char>(prefix);
    return digest_of({std::string_view(&prefix_byte, 1), first, second});
}

// The view borrows the digest's storage and must not outlive it.
std::string_view as_view(const Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

std::string to_hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    // Reading as unsigned matters: a negative char would shift to a negative table index for bytes
    // from 0x80 up.
    for (unsigned char byte : bytes) {
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0x0f]);
    }
    return out;
}

std::string to_hex(const Digest& digest) { return to_hex(as_view(digest)); }

bool is_lower_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Does no checking itself: other characters give meaningless bytes, and a last unpaired digit is
// dropped. "2f" becomes 2 << 4 | 15 = 47.
std::string from_lower_hex(std::string_view text) {
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<char>(value(text[i]) << 4 | value(text[i + 1])));
    }
    return out;
}

std::string to_base64(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
        out.push_back(kBase64Alphabet[(group >> 18) & 63]);
        out.push_back(kBase64Alphabet[(group >> 12) & 63]);
        out.push_back(kBase64Alphabet[(group >> 6) & 63]);
        out.push_back(kBase64Alphabet[group & 63]);
    }
    std::size_t rest = bytes.size() - i;
    // One or two bytes are left; the missing ones count as zero bits. The single byte "M" (0x4d)
    // gives the values 19 and 16, hence "TQ==".
    if (rest > 0) {
        std::uint32_t group = std::uint8_t(bytes[i]) << 16;
        if (rest == 2) group |= std::uint8_t(bytes[i + 1]) << 8;
        out.push_back(kBase64Alphabet[(group >> 18) & 63]);
        out.push_back(kBase64Alphabet[(group >> 12) & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Each four characters stand for three bytes, less one per '=' at the end: "TQ==" gives 3 - 2 = 1.
// The text itself is not validated.
std::size_t base64_decoded_length(std::string_view text) {
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding++;
    if (text.size() > 1 && text[text.size() - 2] == '=') padding++;
    return text.size() / 4 * 3 - padding;
}

std::optional<std::string> from_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            // '=' counts as padding only in the last two places of the final group; elsewhere it
            // falls through to the lookup and is refused.
            if (c == '=' && last && k >= 2) {
                values[k] = 0;
                padding++;
                continue;
            }
            if (padding > 0) return std::nullopt;  // data after '='
            values[k] = base64_value(c);
            if (values[k] < 0) return std::nullopt;
        }
        std::uint32_t group = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
        // With padding, the bits below the last real byte must be zero. "TQ==" passes, but "TR=="
        // leaves 0x1000 in the group and is refused, although both would decode to "M".
        if (padding == 2 && (group & 0xffff) != 0) return std::nullopt;
        if (padding == 1 && (group & 0xff) != 0) return std::nullopt;
        out.push_back(static_cast<char>(group >> 16));
        if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xff));
        if (padding < 1) out.push_back(static_cast<char>(group & 0xff));
    }
    return out;
}

}  // namespace hushbox::services
