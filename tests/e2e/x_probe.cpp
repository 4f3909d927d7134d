// Test tool for the tray tests, on the X server named by DISPLAY:
//   x_probe hold                    stays connected until killed (Xvfb resets when its last client
//                                   leaves, and refuses connections while it does)
//   x_probe iconify-requests        prints "iconify <window>" for every request to iconify a window
//                                   (sent to the root window, which no window manager handles here)
//   x_probe map-events WINDOW       prints "map" and "unmap" as the window is shown and hidden
//   x_probe tray-manager            prints the window that owns the XEmbed tray selection, or 0x0
//   x_probe viewable                prints the ids of the top-level windows that are viewable
//   x_probe cover X Y W H           maps a plain window there, on top, until killed
//   x_probe snapshot WINDOW OUT.png writes the window's pixels as PNG and prints, in root coordinates,
//                                   the box of pixels that differ from the most common colour and
//                                   the mean colour of those pixels, then the most common colour:
//                                   "ink X Y W H R G B BR BG BB" (rows
//                                   that differ across more than half the width are borders, skipped)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

int iconify_requests(Display* display) {
    const ::Window root = DefaultRootWindow(display);
    const Atom change_state = XInternAtom(display, "WM_CHANGE_STATE", False);
    XSelectInput(display, root, SubstructureNotifyMask);
    std::printf("watching\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == change_state &&
            event.xclient.data.l[0] == IconicState) {
            std::printf("iconify 0x%lx\n", event.xclient.window);
            std::fflush(stdout);
        }
    }
}

int map_events(Display* display, ::Window window) {
    XSelectInput(display, window, StructureNotifyMask);
    XSync(display, False);
    std::printf("watching\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify) std::printf("map\n");
        if (event.type == UnmapNotify) std::printf("unmap\n");
        std::fflush(stdout);
    }
}

int viewable(Display* display) {
    ::Window root, parent, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
            std::printf("0x%lx\n", children[i]);
        }
    }
    if (children) XFree(children);
    return 0;
}

int tray_manager(Display* display) {
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    std::printf("0x%lx\n", XGetSelectionOwner(display, XInternAtom(display, selection.c_str(), False)));
    return 0;
}

int cover(Display* display, int x, int y, int width, int height) {
    const ::Window root = DefaultRootWindow(display);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = WhitePixel(display, DefaultScreen(display));
    attributes.override_redirect = True;
    const ::Window window = XCreateWindow(display, root, x, y, width, height, 0, CopyFromParent, InputOutput,
                                          CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    XSync(display, False);
    std::printf("0x%lx\n", window);
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
    }
}

int snapshot(Display* display, ::Window window, const char* path) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 1;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return 1;
    const int width = attributes.width, height = attributes.height;
    std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
    std::map<unsigned long, int> counts;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            unsigned char* out = &rgb[(std::size_t(y) * width + x) * 3];
            out[0] = (pixel >> 16) & 0xff;
            out[1] = (pixel >> 8) & 0xff;
            out[2] = pixel & 0xff;
            ++counts[pixel & 0xffffff];
        }
    }
    unsigned long background = 0;
    int most = -1;
    for (const auto& [pixel, count] : counts) {
        if (count > most) most = count, background = pixel;
    }
    const int bg[3] = {int(background >> 16 & 0xff), int(background >> 8 & 0xff), int(background & 0xff)};
    auto differs = [&](int x, int y) {
        const unsigned char* p = &rgb[(std::size_t(y) * width + x) * 3];
        return std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) >= 96;
    };
    int left = width, top = height, right = -1, bottom = -1;
    long sums[3] = {0, 0, 0}, inked = 0;
    for (int y = 0; y < height; ++y) {
        int in_row = 0;
        for (int x = 0; x < width; ++x) in_row += differs(x, y);
        if (in_row > width / 2) continue;  // a border line, not ink
        for (int x = 0; x < width; ++x) {
            if (!differs(x, y)) continue;
            const unsigned char* p = &rgb[(std::size_t(y) * width + x) * 3];
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
            for (int c = 0; c < 3; ++c) sums[c] += p[c];
            ++inked;
        }
    }
    XDestroyImage(image);

    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = width;
    png.height = height;
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, path, 0, rgb.data(), 0, nullptr)) return 1;

    int root_x = 0, root_y = 0;
    ::Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &root_x, &root_y, &child);
    if (inked == 0) {
        std::printf("ink none\n");
    } else {
        std::printf("ink %d %d %d %d %ld %ld %ld %d %d %d\n", root_x + left, root_y + top, right - left + 1,
                    bottom - top + 1, sums[0] / inked, sums[1] / inked, sums[2] / inked, bg[0], bg[1], bg[2]);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Windows come and go while we look; one that is gone is simply left out, not fatal.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "x_probe: cannot open display\n");
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "hold") == 0) {
        std::printf("holding\n");
        std::fflush(stdout);
        for (;;) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }
    if (argc == 2 && std::strcmp(argv[1], "iconify-requests") == 0) return iconify_requests(display);
    if (argc == 3 && std::strcmp(argv[1], "map-events") == 0) {
        return map_events(display, std::strtoul(argv[2], nullptr, 0));
    }
    if (argc == 2 && std::strcmp(argv[1], "viewable") == 0) return viewable(display);
    if (argc == 2 && std::strcmp(argv[1], "tray-manager") == 0) return tray_manager(display);
    if (argc == 6 && std::strcmp(argv[1], "cover") == 0) {
        return cover(display, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    }
    if (argc == 4 && std::strcmp(argv[1], "snapshot") == 0) {
        return snapshot(display, std::strtoul(argv[2], nullptr, 0), argv[3]);
    }
    std::fprintf(stderr, "usage: x_probe hold | iconify-requests | map-events WINDOW | viewable | tray-manager | cover X Y W H | snapshot WINDOW OUT.png\n");
    return 2;
}
