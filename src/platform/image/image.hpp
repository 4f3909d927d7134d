#pragma once
// Decoded raster images: 8-bit RGBA, rows top to bottom, no padding.
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace hushbox::image {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Any PNG colour type and depth comes out as 8-bit RGBA; errors read "png decode failed: ...".
Result<Image> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace hushbox::image
