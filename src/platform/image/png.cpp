/*
 * Decodes a PNG in memory with libpng's simplified API: the header first, then the pixels into a
 * buffer sized from it.
 */
#include <png.h>

#include "platform/image/image.hpp"

namespace hushbox::image {

Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        return error(std::string("png decode failed: ") + png.message);
    }
    // Set before the buffer is sized, because PNG_IMAGE_SIZE depends on it: a 44×44 image needs 44
    // × 44 × 4 = 7744 bytes.
    png.format = PNG_FORMAT_RGBA;
    Image decoded{.width = int(png.width), .height = int(png.height), .rgba = {}};
    decoded.rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, decoded.rgba.data(), 0, nullptr)) {
        const std::string message = png.message;
        png_image_free(&png);
        return error("png decode failed: " + message);
    }
    return decoded;
}

}  // namespace hushbox::image
