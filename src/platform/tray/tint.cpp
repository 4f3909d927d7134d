/*
 * Works out the colour for template images and turns images into pixbufs for GTK. tray_foreground
 * asks the XEmbed tray manager first and falls back to the GTK theme when there is no X11 display,
 * no manager or no usable property. tint paints that colour into a copy of the image, and
 * to_pixbuf wraps the pixels for drawing. on_theme_change tells the caller when to go through
 * these steps again.
 */
#include "platform/tray/tint.hpp"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#endif

#include <string>
#include <vector>

namespace hushbox::tray {
namespace {

#ifdef GDK_WINDOWING_X11
// The tray manager owns the selection _NET_SYSTEM_TRAY_S<screen>; its colours are twelve 16-bit
// cardinals (foreground, error, warning, success), of which the first three are the foreground.
bool xembed_tray_foreground(Colour& colour) {
    GdkDisplay* display = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(display)) return false;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
    const ::Window manager = XGetSelectionOwner(xdisplay, XInternAtom(xdisplay, selection.c_str(), False));
    if (manager == None) return false;

    // The manager's window can vanish between the two requests. Without the trap the resulting X
    // error would reach the default handler, which ends the process.
    gdk_x11_display_error_trap_push(display);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(xdisplay, manager, XInternAtom(xdisplay, "_NET_SYSTEM_TRAY_COLORS", False),
                                          0, 12, False, XA_CARDINAL, &type, &format, &count, &remaining, &data);
    const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
    const bool usable = !failed && status == Success && type == XA_CARDINAL && format == 32 && count >= 3;
    if (usable) {
        // Xlib returns format 32 data as an array of unsigned long, even where that type has 64
        // bits. The shift keeps the high byte of each 16-bit value: 0x80ff becomes 0x80.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        colour = {std::uint8_t(values[0] >> 8), std::uint8_t(values[1] >> 8), std::uint8_t(values[2] >> 8)};
    }
    if (data) XFree(data);
    return usable;
}
#endif

// Looks the colour up for a bare window path, so no real widget has to exist or be realised.
Colour theme_foreground() {
    GtkWidgetPath* path = gtk_widget_path_new();
    gtk_widget_path_append_type(path, GTK_TYPE_WINDOW);
    GtkStyleContext* context = gtk_style_context_new();
    gtk_style_context_set_path(context, path);
    gtk_style_context_set_screen(context, gdk_screen_get_default());
    GdkRGBA rgba{};
    gtk_style_context_get_color(context, GTK_STATE_FLAG_NORMAL, &rgba);
    g_object_unref(context);
    gtk_widget_path_unref(path);
    // Adding 0.5 rounds to the nearest value: 0.5 gives 128 and 1.0 gives 255.
    auto channel = [](double value) { return std::uint8_t(value * 255.0 + 0.5); };
    return {channel(rgba.red), channel(rgba.green), channel(rgba.blue)};
}

void theme_changed(GObject*, GParamSpec*, gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
}

}  // namespace

Colour tray_foreground() {
#ifdef GDK_WINDOWING_X11
    if (Colour colour; xembed_tray_foreground(colour)) return colour;
#endif
    return theme_foreground();
}

image::Image tint(const image::Image& template_image, Colour colour) {
    image::Image tinted = template_image;
    for (std::size_t i = 0; i + 3 < tinted.rgba.size(); i += 4) {
        tinted.rgba[i] = colour.red;
        tinted.rgba[i + 1] = colour.green;
        tinted.rgba[i + 2] = colour.blue;
    }
    return tinted;
}

GdkPixbuf* to_pixbuf(const image::Image& image, int size) {
    // The pixbuf uses these bytes without copying them. They sit on the heap and are deleted by
    // the callback when the last reference goes, so the caller's image may go earlier.
    auto* bytes = new std::vector<std::uint8_t>(image.rgba);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        bytes->data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4,
        [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, bytes);
    if (image.width == size && image.height == size) return pixbuf;
    // The scaled pixbuf has pixels of its own, so the first one can be released at once.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pixbuf, size, size, GDK_INTERP_HYPER);
    g_object_unref(pixbuf);
    return scaled;
}

void on_theme_change(std::function<void()> callback) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    // Lives as long as the process, like the tray icon that asked for it.
    auto* kept = new std::function<void()>(std::move(callback));
    // A switch that changes both properties runs the callback twice.
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(theme_changed), kept);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(theme_changed), kept);
}

}  // namespace hushbox::tray
