// The compiled-in tray artwork is a 44×44 template image: black everywhere, drawn by alpha alone.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/tray_menu.hpp"
#include "platform/image/image.hpp"

namespace hushbox {
namespace {

// PNG stores its integers with the most significant byte first. There is no bounds check, so the
// caller must make sure that four bytes exist from the given offset.
std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 | std::uint32_t(bytes[at + 2]) << 8 |
           bytes[at + 3];
}

TEST(TrayIconPng, HoldsOneIdatOf8BitRgbaNotInterlaced) {
    const auto png = TRAY_ICON_PNG;
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, checksum 4.
    // This makes the fixed offsets up to 28 readable below.
    ASSERT_GT(png.size(), 8u + 25u);
    std::vector<std::string> chunks;
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::uint32_t length = big_endian(png, at);
        chunks.emplace_back(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        // The 12 covers the length, type and checksum fields around the data. IHDR holds 13 bytes,
        // so the walk goes from offset 8 to 33.
        at += 12 + length;
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(big_endian(png, 16), 44u);  // width
    EXPECT_EQ(big_endian(png, 20), 44u);  // height
    EXPECT_EQ(png[24], 8);                // bit depth
    EXPECT_EQ(png[25], 6);                // colour type RGBA
    EXPECT_EQ(png[28], 0);                // no interlace
}

TEST(TrayIconPng, DecodesToBlackPixelsWithACentredMarkInTheAlpha) {
    auto image = image::decode_png(TRAY_ICON_PNG);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, 44);
    ASSERT_EQ(image->height, 44);
    std::set<int> alphas;
    // The bounds start inside out, so the first pixel that counts sets all four.
    int top = 44, bottom = -1, left = 44, right = -1;
    for (int y = 0; y < 44; ++y) {
        for (int x = 0; x < 44; ++x) {
            const std::uint8_t* pixel = &image->rgba[(y * 44 + x) * 4];
            ASSERT_EQ(pixel[0] | pixel[1] | pixel[2], 0) << x << "," << y;
            alphas.insert(pixel[3]);
            // Pixels less than half opaque are ignored, so a faint smoothed edge does not widen
            // the measured mark.
            if (pixel[3] >= 128) {
                top = std::min(top, y), bottom = std::max(bottom, y);
                left = std::min(left, x), right = std::max(right, x);
            }
        }
    }
    EXPECT_TRUE(alphas.contains(0) && alphas.contains(255));
    const int height = bottom - top + 1;
    EXPECT_GE(height, 18);
    EXPECT_LE(height, 20);
    // Compares the empty rows above and below. A mark 19 rows high leaves 25, which can only split
    // as 12 and 13, hence the tolerance of one.
    EXPECT_LE(std::abs(top - (43 - bottom)), 1) << "centred vertically";
    EXPECT_LE(std::abs(left - (43 - right)), 1) << "centred horizontally";
}

TEST(DecodePng, RefusesBytesThatAreNotAPng) {
    // Forty bytes hold the signature, the whole IHDR and 7 bytes of the next chunk, so the start
    // is valid and the image data are missing.
    const std::vector<std::uint8_t> truncated(TRAY_ICON_PNG.begin(), TRAY_ICON_PNG.begin() + 40);
    const std::vector<std::uint8_t> text{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    for (const auto& bytes : {truncated, text, std::vector<std::uint8_t>{}}) {
        auto decoded = image::decode_png(bytes);
        ASSERT_FALSE(decoded);
        EXPECT_TRUE(decoded.error().starts_with("png decode failed: ")) << decoded.error();
    }
}

}  // namespace
}  // namespace hushbox
