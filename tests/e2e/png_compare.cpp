// Test tool: png_compare A.png B.png SIDE_BY_SIDE.png
// Compares two pictures of the same size pixel by pixel and prints
//   "differ N over M of T"
// (N pixels differ at all, M of them by more than 32 levels in some channel, T pixels in all),
// then writes A and B side by side, a grey gap between them, for a person to look at.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int visible_step = 32;
constexpr int gap = 8;

struct Picture {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    std::vector<unsigned char> rgb;
};

bool read_picture(const char* path, Picture& picture) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path)) return false;
    png.format = PNG_FORMAT_RGB;
    picture.width = png.width;
    picture.height = png.height;
    picture.rgb.resize(PNG_IMAGE_SIZE(png));
    return png_image_finish_read(&png, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

bool write_side_by_side(const Picture& a, const Picture& b, const char* path) {
    const std::size_t width = a.width * 2 + gap;
    std::vector<unsigned char> out(width * a.height * 3, 0x80);
    for (png_uint_32 y = 0; y < a.height; ++y) {
        const std::size_t row = y * width * 3;
        std::copy_n(&a.rgb[y * a.width * 3], a.width * 3, &out[row]);
        std::copy_n(&b.rgb[y * b.width * 3], b.width * 3, &out[row + (a.width + gap) * 3]);
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = a.height;
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path, 0, out.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: png_compare A.png B.png SIDE_BY_SIDE.png\n");
        return 2;
    }
    Picture a, b;
    if (!read_picture(argv[1], a) || !read_picture(argv[2], b)) {
        std::fprintf(stderr, "png_compare: cannot read %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    if (a.width != b.width || a.height != b.height) {
        std::fprintf(stderr, "png_compare: %ux%u and %ux%u differ in size\n", a.width, a.height, b.width, b.height);
        return 1;
    }
    long differing = 0, visibly = 0;
    for (std::size_t pixel = 0; pixel < a.rgb.size(); pixel += 3) {
        int step = 0;
        for (int c = 0; c < 3; ++c) step = std::max(step, std::abs(a.rgb[pixel + c] - b.rgb[pixel + c]));
        differing += step > 0;
        visibly += step > visible_step;
    }
    if (!write_side_by_side(a, b, argv[3])) {
        std::fprintf(stderr, "png_compare: cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("differ %ld over %ld of %ld\n", differing, visibly, long(a.rgb.size() / 3));
    return 0;
}
