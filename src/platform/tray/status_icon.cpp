/*
 * Shows the tray icon through a GtkStatusIcon and turns its raw button events into Click and
 * DoubleClick values for options_.on_pointer. The constructor creates the icon hidden and connects
 * the signals; set_image and set_shown then decide what appears and when. A change of embedding
 * reaches on_embedding_ without any state, so the listener has to ask embedded(). The signal
 * handlers hold this as a raw pointer, so the object must outlive their connection.
 */
#include "platform/tray/status_icon.hpp"

#include <optional>
#include <string>

#include "platform/tray/tint.hpp"

// GtkStatusIcon is deprecated in GTK 3, yet it is the toolkit's only way into XEmbed trays.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace hushbox::tray {
namespace {

// GDK also numbers buttons beyond these three, such as the back and forward buttons of a mouse.
// They give nullopt, and the handlers then report nothing.
std::optional<Button> button_of(const GdkEventButton* event) {
    switch (event->button) {
        case GDK_BUTTON_PRIMARY: return Button::left;
        case GDK_BUTTON_MIDDLE: return Button::middle;
        case GDK_BUTTON_SECONDARY: return Button::right;
        default: return std::nullopt;
    }
}

}  // namespace

StatusIcon::StatusIcon(const IconOptions& options, GtkWidget* popup, std::function<void()> on_embedding)
    : options_(options), popup_(popup), on_embedding_(std::move(on_embedding)) {
    icon_ = GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "visible", FALSE, nullptr));
    // The tray's icon window carries this class name, so tests and tools can find it.
    gtk_status_icon_set_name(icon_, (std::string(g_get_prgname() ? g_get_prgname() : "hushbox") + ".tray").c_str());
    // "activate" fires on the press; the release is what toggles, so only the raw events are used.
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), this);
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded_notify), this);
}

void StatusIcon::set_image(const image::Image& image) {
    // The width serves as the target for both sides, so a 32×16 image would become 32×32. The icon
    // takes its own reference, hence the unref below.
    GdkPixbuf* pixbuf = to_pixbuf(image, image.width);
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
    g_object_unref(pixbuf);
}

void StatusIcon::set_shown(bool shown) { gtk_status_icon_set_visible(icon_, shown); }

bool StatusIcon::embedded() const {
    return gtk_status_icon_get_visible(icon_) && gtk_status_icon_is_embedded(icon_);
}

gboolean StatusIcon::on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<StatusIcon*>(data);
    const auto button = button_of(event);
    if (!button) return FALSE;
    // GDK sends a double click as press, release, press, 2BUTTON_PRESS, release. on_pointer
    // therefore sees down, up, down, DoubleClick, up; a triple press matches neither branch.
    if (event->type == GDK_BUTTON_PRESS) {
        self->options_.on_pointer(Click{*button, ButtonState::down});
    } else if (event->type == GDK_2BUTTON_PRESS) {
        self->options_.on_pointer(DoubleClick{*button});
    }
    // FALSE lets GTK carry on with the event; TRUE would keep it from emitting "popup-menu" for a
    // right press.
    return FALSE;
}

gboolean StatusIcon::on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<StatusIcon*>(data);
    const auto button = button_of(event);
    if (!button) return FALSE;
    self->options_.on_pointer(Click{*button, ButtonState::up});
    if (*button == Button::left && self->options_.menu_on_left_click) self->pop_up(event->button, event->time);
    return FALSE;
}

void StatusIcon::on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer data) {
    static_cast<StatusIcon*>(data)->pop_up(button, time);
}

void StatusIcon::on_embedded_notify(GObject*, GParamSpec*, gpointer data) {
    static_cast<StatusIcon*>(data)->on_embedding_();
}

void StatusIcon::pop_up(guint button, guint time) {
    gtk_menu_popup(GTK_MENU(popup_), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button, time);
}

}  // namespace hushbox::tray

G_GNUC_END_IGNORE_DEPRECATIONS
