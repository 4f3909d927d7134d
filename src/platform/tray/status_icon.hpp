#pragma once
// The XEmbed tray backend: a GtkStatusIcon, for trays without StatusNotifierItem support.
#include <gtk/gtk.h>

#include <functional>

#include "platform/image/image.hpp"
#include "platform/tray/tray.hpp"

namespace hushbox::tray {

class StatusIcon {
public:
    // popup is the tray menu; on_embedding runs whenever a tray takes or drops the icon.
    StatusIcon(const IconOptions& options, GtkWidget* popup, std::function<void()> on_embedding);
    StatusIcon(const StatusIcon&) = delete;
    StatusIcon& operator=(const StatusIcon&) = delete;

    void set_image(const image::Image& image);
    void set_shown(bool shown);
    bool embedded() const;

private:
    static gboolean on_button_press(GtkStatusIcon*, GdkEventButton* event, gpointer data);
    static gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data);
    static void on_popup_menu(GtkStatusIcon*, guint button, guint time, gpointer data);
    static void on_embedded_notify(GObject*, GParamSpec*, gpointer data);
    void pop_up(guint button, guint time);

    const IconOptions& options_;
    GtkWidget* popup_;
    std::function<void()> on_embedding_;
    GtkStatusIcon* icon_;
};

}  // namespace hushbox::tray
