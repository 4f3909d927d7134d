// Renders the tray icon artwork: "HB" in bold capitals, black, on transparency, 44×44 RGBA.
// Built and run by hand when the artwork changes (see README.md beside this file); the output is
// committed as src/lib/tray_icon.png and compiled into the application.
#include <cairo.h>
#include <pango/pangocairo.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSize = 44;
constexpr double kCapHeight = 19.0;

// Writes only the alpha of the cairo surface; every colour channel is zero (a template image).
bool write_png(cairo_surface_t* surface, const char* path) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<unsigned char> rgba(kSize * kSize * 4, 0);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            rgba[(y * kSize + x) * 4 + 3] = data[y * stride + x];
        }
    }
    // The plain writer, so the file holds exactly IHDR, one IDAT and IEND.
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows(kSize);
    for (int y = 0; y < kSize; ++y) rows[y] = rgba.data() + y * kSize * 4;
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_tray_icon OUTPUT.png\n");
        return 2;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kSize, kSize);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans Bold");

    // Grow the font until the ink of the capitals is kCapHeight pixels tall.
    pango_layout_set_text(layout, "HB", -1);
    PangoRectangle ink{};
    for (double size = 16; ; size += 0.25) {
        pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_layout_get_extents(layout, &ink, nullptr);
        if (double(ink.height) / PANGO_SCALE >= kCapHeight) break;
    }

    const double ink_x = double(ink.x) / PANGO_SCALE, ink_y = double(ink.y) / PANGO_SCALE;
    const double ink_w = double(ink.width) / PANGO_SCALE, ink_h = double(ink.height) / PANGO_SCALE;
    cairo_move_to(cr, std::round((kSize - ink_w) / 2 - ink_x), std::round((kSize - ink_h) / 2 - ink_y));
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    pango_cairo_show_layout(cr, layout);
    std::printf("ink %.1f×%.1f px\n", ink_w, ink_h);

    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    const bool written = write_png(surface, argv[1]);
    cairo_surface_destroy(surface);
    return written ? 0 : 1;
}
