/*
 * Turns a requested path into decompressed bytes and a content type. The path is stripped of one
 * trailing slash, percent-decoded and looked up, then retried under fallback names that end at the
 * start page. The entry found is decompressed in full before its type is chosen, since the type
 * depends on the plain bytes. The result is empty only if no name matches or the entry does not
 * decompress.
 */
#include "config/lookup_asset.hpp"

#include <brotli/decode.h>

#include <array>

#include "config/content_type.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace hushbox::config {
namespace {

constexpr std::string_view log_target = "app_lib::assets";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view path) {
    std::string bytes;
    bytes.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        // An escape needs two characters after the '%'. A cut-off or non-hex one, such as "%4" or
        // "%zz", is copied literally. Decoded output is not scanned again, so "%2541" gives "%41".
        if (path[i] == '%' && i + 2 < path.size()) {
            const int high = hex_value(path[i + 1]);
            const int low = hex_value(path[i + 2]);
            if (high >= 0 && low >= 0) {
                bytes.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        bytes.push_back(path[i]);
    }
    return text::utf8_lossy(bytes);
}

// Store keys begin with a slash, but lookup_asset has removed the path's first one. A path that
// still has one, as "//a" does, is used as it stands.
const AssetEntry* find_with_leading_slash(const AssetStore& store, const std::string& path) {
    if (!path.empty() && path.front() == '/') return store.find(path);
    return store.find("/" + path);
}

// The whole input is offered at once, so a decoder asking for more input means truncated data: the
// loop ends and the result is empty, as for corrupt data.
std::optional<std::string> decompress(std::span<const std::uint8_t> compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    std::array<std::uint8_t, 16384> chunk{};
    size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    // Starting with this value lets the loop run its first pass.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // The output window is reset to the whole chunk on each pass, and what the decoder left
        // unused is subtracted below. 40000 bytes arrive as 16384, 16384 and 7232.
        size_t available_out = chunk.size();
        std::uint8_t* next_out = chunk.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

}  // namespace

std::optional<Asset> lookup_asset(const AssetStore& store, std::string_view requested_path) {
    // "/" becomes empty here and so selects the start page; "/docs/" becomes "/docs".
    if (requested_path.ends_with('/')) requested_path.remove_suffix(1);
    std::string path = percent_decode(requested_path);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    const AssetEntry* entry = find_with_leading_slash(store, path);
    // "/docs" tries "docs", "docs.html", "docs/index.html", then "index.html", stopping at the
    // first hit.
    const std::array<std::string, 3> fallbacks = {path + ".html", path + "/index.html", "index.html"};
    for (size_t i = 0; !entry && i < fallbacks.size(); ++i) {
        log::debug(log_target, "asset " + path + " not found, trying " + fallbacks[i]);
        entry = find_with_leading_slash(store, fallbacks[i]);
    }
    if (!entry) {
        log::error(log_target, "asset " + path + " not found");
        return std::nullopt;
    }

    auto bytes = decompress(entry->compressed);
    if (!bytes) {
        log::error(log_target, "asset " + std::string(entry->path) + " is not valid Brotli data");
        return std::nullopt;
    }
    // The requested path counts here, not the key of the entry found, so a fallback page served
    // for a ".svg" path is typed as SVG.
    std::string content_type = content_type_for(path, *bytes);
    return Asset{std::move(*bytes), std::move(content_type)};
}

}  // namespace hushbox::config
