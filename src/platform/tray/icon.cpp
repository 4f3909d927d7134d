// create_icon: one icon, shown through whichever tray the desktop offers. A StatusNotifierItem host
// (through the watcher) is preferred; while there is none, a GtkStatusIcon serves XEmbed trays.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>

#include "platform/tray/popup_menu.hpp"
#include "platform/tray/sni_item.hpp"
#include "platform/tray/status_icon.hpp"
#include "platform/tray/tint.hpp"
#include "platform/tray/tray.hpp"

namespace hushbox::tray {
namespace {

class SwitchingIcon final : public Icon {
public:
    explicit SwitchingIcon(IconOptions options)
        : options_(std::move(options)),
          popup_(build_popup_menu(options_.menu, options_.on_menu)),
          status_icon_(options_, popup_, [this] { retint(); }),
          sni_(options_, popup_, [this] { follow_hosts(); }) {}

    Result<void> start() {
        retint();
        on_theme_change([this] { retint(); });
        GError* failure = nullptr;
        // Without a session bus there is no StatusNotifierItem host; the XEmbed tray is all there is.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
        if (bus) {
            if (auto started = sni_.start(bus); !started) return started;
        } else {
            g_error_free(failure);
            status_icon_.set_shown(true);
        }
        return {};
    }

    bool has_host() const override { return sni_.active() || status_icon_.embedded(); }

private:
    // The XEmbed icon waits for the bus's first answer, so an SNI desktop never sees it flash by.
    void follow_hosts() { status_icon_.set_shown(!sni_.active()); }

    // An XEmbed tray may announce its colours once it embeds us, so this runs again then.
    void retint() {
        const image::Image image = options_.is_template ? tint(options_.image, tray_foreground()) : options_.image;
        status_icon_.set_image(image);
        sni_.set_image(image);
    }

    IconOptions options_;
    GtkWidget* popup_;
    StatusIcon status_icon_;
    SniItem sni_;
};

}  // namespace

Result<std::unique_ptr<Icon>> create_icon(IconOptions options) {
    if (options.image.width <= 0 || options.image.height <= 0 ||
        options.image.rgba.size() != std::size_t(options.image.width) * options.image.height * 4) {
        return error("tray icon creation failed: the image is empty or malformed");
    }
    auto icon = std::make_unique<SwitchingIcon>(std::move(options));
    if (auto started = icon->start(); !started) return error(started.error());
    return std::unique_ptr<Icon>(std::move(icon));
}

}  // namespace hushbox::tray
