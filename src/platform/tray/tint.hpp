#pragma once
// Template images carry only alpha; they are drawn in the tray's foreground colour.
#include <cstdint>
#include <functional>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/image/image.hpp"

namespace hushbox::tray {

struct Colour {
    std::uint8_t red = 0, green = 0, blue = 0;
};

// The foreground an XEmbed tray announces in _NET_SYSTEM_TRAY_COLORS, else the GTK theme's.
Colour tray_foreground();

// Every pixel becomes the colour, keeping the template's alpha.
image::Image tint(const image::Image& template_image, Colour colour);

// A new pixbuf (caller owns it) holding the image, scaled to size×size when that differs.
GdkPixbuf* to_pixbuf(const image::Image& image, int size);

// Calls back whenever the GTK theme changes, so the colours are worked out again.
void on_theme_change(std::function<void()> callback);

}  // namespace hushbox::tray
