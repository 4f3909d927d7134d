/*
 * Opens file choosers without blocking and reports the result through a callback. The callback is
 * stored with the dialog's response handler: a response delivers the picked path, and the
 * handler's clean-up reports "nothing chosen" if no response came. Both empty the stored callback
 * before calling it, which keeps it to one run.
 */
#include "platform/shell/file_chooser.hpp"

#include <optional>
#include <utility>

namespace hushbox::shell {
namespace {

// Held by the dialog's response handler; whatever is still here when the dialog goes away without
// an answer (destroyed with its parent) hears that nothing was chosen.
struct PendingChoice {
    PathChosen chosen;
};

// GLib calls this when the response handler is released, which destroying the dialog brings about.
void free_pending(gpointer data, GClosure*) {
    auto* pending = static_cast<PendingChoice*>(data);
    if (pending->chosen) std::exchange(pending->chosen, nullptr)(std::nullopt);
    delete pending;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingChoice*>(data);
    if (!pending->chosen) return;
    std::optional<std::filesystem::path> picked;
    if (response == GTK_RESPONSE_ACCEPT) {
        // A null name leaves `picked` empty, so the caller sees the same result as a cancel.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            picked = name;
            g_free(name);
        }
    }
    // Taken out before the dialog is destroyed, because destruction can lead to free_pending,
    // which would report "nothing chosen" and delete `pending`. Do not touch `pending` after the
    // destroy call.
    PathChosen chosen = std::exchange(pending->chosen, nullptr);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    chosen(std::move(picked));
}

GtkWidget* new_chooser(GtkWindow* parent, GtkFileChooserAction action, const char* title, const char* accept_label,
                       PathChosen chosen) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title, parent, action, "_Cancel", GTK_RESPONSE_CANCEL, accept_label,
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    // Only files with a path of this machine: what the shell reads and writes itself.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    // The signal connection owns the PendingChoice from here on, and free_pending deletes it.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new PendingChoice{std::move(chosen)}, free_pending,
                          GConnectFlags{});
    return dialog;
}

}  // namespace

void show_save_chooser(GtkWindow* parent, const std::string& suggested_name, PathChosen chosen) {
    GtkWidget* dialog = new_chooser(parent, GTK_FILE_CHOOSER_ACTION_SAVE, "Save a file", "_Save", std::move(chosen));
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested_name.c_str());
    gtk_widget_show(dialog);
}

void show_open_chooser(GtkWindow* parent, PathChosen chosen) {
    GtkWidget* dialog = new_chooser(parent, GTK_FILE_CHOOSER_ACTION_OPEN, "Open a file", "_Open", std::move(chosen));
    gtk_widget_show(dialog);
}

}  // namespace hushbox::shell
