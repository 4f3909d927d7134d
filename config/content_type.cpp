/*
 * Decides the media type of an asset from its path and its decompressed bytes. content_type_for
 * settles ".svg" by name, then asks sniff_content_type, and falls back to the extension only when
 * the bytes match nothing. The sniffer tries WebP, then the fixed magic numbers, then HTML tags.
 * Content matching neither a signature nor a known extension becomes application/octet-stream.
 */
#include "config/content_type.hpp"

#include <array>
#include <cctype>

namespace hushbox::config {
namespace {

// substr clamps at the end, so content shorter than the magic compares unequal instead of being
// read past its end.
bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Only the content is folded to upper case, so a pattern containing a lower-case letter would
// never match. The cast keeps bytes above 0x7F from reaching toupper as negative values, which is
// undefined.
bool equals_ignoring_case(std::string_view bytes, std::string_view upper_pattern) {
    if (bytes.size() < upper_pattern.size()) return false;
    for (size_t i = 0; i < upper_pattern.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(bytes[i])) != upper_pattern[i]) return false;
    }
    return true;
}

// The HTML signatures of the MIME Sniffing Standard: after leading whitespace, one of these tags
// followed by a space or ">" (or "!--" followed by anything ending a tag).
bool looks_like_html(std::string_view bytes) {
    size_t start = 0;
    while (start < bytes.size() && is_whitespace(bytes[start])) ++start;
    const std::string_view rest = bytes.substr(start);
    static constexpr std::array<std::string_view, 17> tags = {
        "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
        "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
    for (std::string_view tag : tags) {
        if (!equals_ignoring_case(rest, tag)) continue;
        // Content that ends right after the tag has no terminator, and the next line would index
        // past the end.
        if (rest.size() == tag.size()) continue;
        const char after = rest[tag.size()];
        // The terminator keeps short tags from claiming longer ones: "<br>" passes "<B" because
        // 'r' follows, then matches "<BR".
        if (after == ' ' || after == '>') return true;
    }
    return false;
}

struct Signature {
    std::string_view magic;
    std::string_view type;
};

// Magics containing NUL carry an explicit length, as the view would otherwise stop at the first
// NUL, and an empty magic matches everything. "\x00" is split from "asm" because 'a' would be read
// as another hex digit.
constexpr std::array<Signature, 12> binary_signatures = {{
    {"\x89PNG\r\n\x1a\n", "image/png"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
    {"BM", "image/bmp"},
    {"wOFF", "font/woff"},
    {"wOF2", "font/woff2"},
    {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
    {"OTTO", "font/otf"},
    {"%PDF-", "application/pdf"},
    {std::string_view("\x00" "asm", 4), "application/wasm"},
}};

std::string_view extension_of(std::string_view path) {
    // Cutting at the last slash first keeps a dot in a folder name from counting: "/v1.2/readme"
    // has no extension.
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

// "RIFF", a four-byte size, then the form type; content too short for the form type is no WebP.
bool is_webp(std::string_view bytes) {
    return starts_with(bytes, "RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP";
}

}  // namespace

std::optional<std::string> sniff_content_type(std::string_view bytes) {
    if (is_webp(bytes)) return "image/webp";
    for (const Signature& signature : binary_signatures) {
        if (starts_with(bytes, signature.magic)) return std::string(signature.type);
    }
    if (looks_like_html(bytes)) return "text/html";
    return std::nullopt;
}

std::string content_type_for(std::string_view requested_path, std::string_view bytes) {
    // Must precede sniffing: an SVG that opens with "<!-- " would otherwise be typed as text/html.
    if (requested_path.ends_with(".svg")) return "image/svg+xml";
    if (auto sniffed = sniff_content_type(bytes)) return *sniffed;
    const std::string_view extension = extension_of(requested_path);
    if (extension == "html") return "text/html";
    if (extension == "js") return "text/javascript";
    if (extension == "css") return "text/css";
    return "application/octet-stream";
}

}  // namespace hushbox::config
