// Any requested path and any content get an answer: a store holding the start page serves it for
// every path, the content type of any bytes is their sniffed type or the extension's, and a store
// entry that is not Brotli data is "not found". The input is a path, a NUL, then the content bytes.
#include <brotli/encode.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "config/content_type.hpp"
#include "config/lookup_asset.hpp"

using namespace hushbox::config;

namespace {

constexpr std::string_view start_page = "<!doctype html><html><body><div id=\"root\"></div></body></html>";

std::vector<std::uint8_t> compressed(std::string_view bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data())) {
        __builtin_trap();
    }
    out.resize(size);
    return out;
}

void check_start_page_store(std::string_view path) {
    static const std::vector<std::uint8_t> page = compressed(start_page);
    const AssetEntry entries[] = {{"/index.html", page}};
    const auto asset = lookup_asset(AssetStore{entries}, path);
    if (!asset || asset->bytes != start_page) __builtin_trap();
    if (asset->content_type != "text/html" && asset->content_type != "image/svg+xml") __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string_view path = input.substr(0, split);
    const std::string_view content = split == std::string_view::npos ? input : input.substr(split + 1);

    const auto sniffed = sniff_content_type(content);
    if (content_type_for("/no-extension", content) != sniffed.value_or("application/octet-stream")) __builtin_trap();
    if (content_type_for(path, content).empty()) __builtin_trap();

    check_start_page_store(path);

    // The content as a store entry's compressed bytes: mostly not Brotli data, sometimes a stream.
    const std::span<const std::uint8_t> raw(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
    const AssetEntry entries[] = {{"/index.html", raw}};
    if (const auto asset = lookup_asset(AssetStore{entries}, path); asset && asset->content_type.empty()) {
        __builtin_trap();
    }
    return 0;
}
