/*
 * Packs a handful of small pages with brotli into an in-memory store and checks which page and
 * content type lookup_asset answers for a path. The fixture builds compressed bytes, then entries
 * naming them, then the store over those entries, and the tests compare answers with the
 * uncompressed text. Separate tests cover stores that cannot answer, the sniffing of content types
 * from leading bytes, and the pages compiled into the program.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/content_type.hpp"
#include "config/lookup_asset.hpp"

namespace hushbox::config {
namespace {

std::vector<std::uint8_t> brotli(std::string_view bytes) {
    // Sized for the encoder's worst case plus a little room, so the output fits even when the
    // input does not shrink.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16);
    // Passed in as the room available and set by the encoder to the number of bytes written, which
    // the resize below then cuts to.
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                          reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data());
    out.resize(size);
    return out;
}

constexpr std::string_view start_page = "<!doctype html><html lang=\"en\"><body><div id=\"root\"></div></body></html>";
constexpr std::string_view favicon = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";
constexpr std::string_view script = "export const answer = 42;";
constexpr std::string_view stylesheet = "body { margin: 0 }";
// Stored under a .bin path, so an HTML answer for it can only come from looking at the content.
constexpr std::string_view html_named_as_data = "<html><p>really a page</p></html>";
constexpr std::string_view docs_index = "<!DOCTYPE html><title>docs</title>";

class LookupAsset : public ::testing::Test {
protected:
    LookupAsset()
        : bytes_{brotli(start_page), brotli(favicon), brotli(script), brotli(stylesheet), brotli(html_named_as_data),
                 brotli(docs_index), brotli("{}")},
          entries_{{"/index.html", bytes_[0]},       {"/favicon.svg", bytes_[1]},
                   {"/assets/index-abc.js", bytes_[2]}, {"/assets/index-abc.css", bytes_[3]},
                   {"/data.bin", bytes_[4]},          {"/docs/index.html", bytes_[5]},
                   {"/settings.json", bytes_[6]}},
          store_{entries_} {}

    // Members are initialised in the order they are declared, and each of these three is built
    // from the one before it. Reordering them would make the constructor read members that do not
    // exist yet.
    std::vector<std::uint8_t> bytes_[7];
    AssetEntry entries_[7];
    AssetStore store_;
};

TEST_F(LookupAsset, ServesPathsWithFallbacksAndContentTypes) {
    struct Case {
        std::string path;
        std::string_view content;
        std::string type;
    };
    // For example, "/docs/" loses its slash, has no entry as "/docs" or "/docs.html", and is found
    // as "/docs/index.html". "/no/such/file.js" matches nothing and ends at the start page, whose
    // type is still HTML despite the extension. "%2E" and "%2e" both decode to a dot.
    const std::vector<Case> cases = {
        {"/", start_page, "text/html"},
        {"", start_page, "text/html"},
        {"/index.html", start_page, "text/html"},
        {"index.html", start_page, "text/html"},
        {"/index", start_page, "text/html"},                      // ".html" fallback
        {"/no/such/file", start_page, "text/html"},               // last fallback, still HTML
        {"/no/such/file.js", start_page, "text/html"},            // sniffed HTML wins over the extension
        {"/docs", docs_index, "text/html"},                        // "/index.html" fallback
        {"/docs/", docs_index, "text/html"},                       // trailing slash dropped first
        {"/favicon%2Esvg", favicon, "image/svg+xml"},
        {"/favicon%2esvg", favicon, "image/svg+xml"},
        {"/favicon.svg/", favicon, "image/svg+xml"},
        {"/assets/index-abc.js", script, "text/javascript"},
        {"/assets/index-abc.css", stylesheet, "text/css"},
        {"/data.bin", html_named_as_data, "text/html"},
        {"/settings.json", "{}", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto asset = lookup_asset(store_, c.path);
        ASSERT_TRUE(asset.has_value());
        // The entries hold compressed bytes, so equality with the plain text shows that the lookup
        // also decompresses.
        EXPECT_EQ(asset->bytes, c.content);
        EXPECT_EQ(asset->content_type, c.type);
    }
}

TEST_F(LookupAsset, MalformedAndHugePathsStillGetAnAnswer) {
    // None of these names an entry, so each must end at the start page. They cover broken escapes,
    // invalid UTF-8, an embedded NUL kept by the explicit length, and paths from 50,001 bytes to
    // just over a mebibyte.
    const std::vector<std::string> paths = {
        "%",          "%%",       "%zz",   "/%FF%FE%80", "/%C3%28", "/%E2%82",   "//", "///index.html",
        "/\xFF\xFE", std::string("/a\0b", 4), "/%00",  std::string(100000, '/'), "/" + std::string(1 << 20, 'a'),
        "/" + std::string(50000, '%'),
    };
    for (const std::string& path : paths) {
        // Only the first 40 bytes go into the trace, which keeps a failure on the huge paths
        // readable.
        SCOPED_TRACE(path.substr(0, 40));
        const auto asset = lookup_asset(store_, path);
        ASSERT_TRUE(asset.has_value());
        EXPECT_EQ(asset->bytes, start_page);
    }
}

TEST_F(LookupAsset, InvalidUtf8IsReplacedNotRejected) {
    const std::vector<std::uint8_t> named = brotli("replacement-named file");
    // "%FF" decodes to a byte that is not valid UTF-8 and becomes U+FFFD, whose UTF-8 form is EF
    // BF BD, the name used here. The index entry is present so that a path that missed this name
    // would answer the start page and fail the comparison.
    const AssetEntry entries[] = {{"/index.html", bytes_[0]}, {"/\xEF\xBF\xBD.txt", named}};
    const AssetStore store{entries};
    const auto asset = lookup_asset(store, "/%FF.txt");
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->bytes, "replacement-named file");
}

TEST(LookupAssetStore, EmptyStoreAndBrokenEntryAreNotFound) {
    // With no entries even the last fallback has nothing to serve, so this is where a lookup comes
    // back empty.
    EXPECT_FALSE(lookup_asset(AssetStore{}, "/").has_value());
    const std::uint8_t garbage[] = {0xFF, 0x00, 0x13};
    const AssetEntry entries[] = {{"/index.html", garbage}};
    // An entry that does not decompress counts as not found; its raw bytes are never served.
    EXPECT_FALSE(lookup_asset(AssetStore{entries}, "/").has_value());
}

// Content shorter than a signature, or cut off inside one, is simply not that format.
TEST(SniffContentType, ShortAndCutOffContentIsReadWithinItsBounds) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view bytes;
        std::optional<std::string> type;
    };
    // The sv suffix keeps embedded NULs, so "RIFF\0" really has five bytes. WebP needs all 12
    // bytes, 4 + 4 + 4, and 11 are not enough. An HTML tag needs the character that ends it, so
    // "<p" is no match while "<p>" is, and leading whitespace is skipped.
    const std::vector<Case> cases = {
        {""sv, std::nullopt},
        {"R"sv, std::nullopt},
        {"RIFF"sv, std::nullopt},
        {"RIFF\0"sv, std::nullopt},
        {"RIFF\x10\0\0"sv, std::nullopt},
        {"RIFF\x10\0\0\0"sv, std::nullopt},
        {"RIFF\x10\0\0\0WEB"sv, std::nullopt},
        {"RIFF\x10\0\0\0WEBP"sv, "image/webp"},
        {"RIFF\x10\0\0\0WAVE"sv, std::nullopt},
        {"\x89PNG\r\n\x1a"sv, std::nullopt},
        {"\x89PNG\r\n\x1a\n"sv, "image/png"},
        {"GIF8"sv, std::nullopt},
        {"\xFF\xD8"sv, std::nullopt},
        {"\0\0\x01"sv, std::nullopt},
        {"\0asm"sv, "application/wasm"},
        {"%PDF"sv, std::nullopt},
        {"<"sv, std::nullopt},
        {" \t\n"sv, std::nullopt},
        {"<p"sv, std::nullopt},
        {"<p>"sv, "text/html"},
        {"<!--"sv, std::nullopt},
        {"<!-- "sv, "text/html"},
        {"\n<HTML"sv, std::nullopt},
        {"\n<HTML>"sv, "text/html"},
    };
    for (const Case& c : cases) {
        // PrintToString escapes the unprintable bytes, so the trace shows which row failed.
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(sniff_content_type(c.bytes), c.type);
        // The same bytes under a .css name: a sniffed type wins, and the extension decides only
        // when sniffing finds nothing.
        EXPECT_EQ(content_type_for("/a.css", c.bytes), c.type.value_or("text/css"));
    }
}

TEST(CompiledAssets, StartPageIsPackedAndServedAsHtml) {
    const auto asset = lookup_asset(compiled_assets(), "/");
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->content_type, "text/html");
    EXPECT_NE(asset->bytes.find("<div id=\"root\"></div>"), std::string::npos);
    // find takes the exact stored path with no fallback, so these two must have been packed under
    // these names.
    EXPECT_NE(compiled_assets().find("/favicon.svg"), nullptr);
    EXPECT_NE(compiled_assets().find("/icons.svg"), nullptr);
}

}  // namespace
}  // namespace hushbox::config
