// A bare WebKitGTK window for the mail check benchmark: it loads the benchmark page from a file,
// lets that page reach the relay and the directory started for the run on loopback, and trusts
// the directory's certificate for 127.0.0.1, as the test flavour of the application does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

// The benchmark page hands its figures over through the title.
static void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer) {
    const char* title = webkit_web_view_get_title(view);
    if (!title || !g_str_has_prefix(title, "bench:")) return;
    std::printf("%s\n", title);
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mail_webview FILE_URI DIRECTORY_CERTIFICATE\n");
        return 2;
    }
    gtk_init(nullptr, nullptr);
    GError* failure = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(argv[2], &failure);
    if (!certificate) {
        std::fprintf(stderr, "mail_webview: %s\n", failure->message);
        return 1;
    }
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), certificate, "127.0.0.1");
    g_object_unref(certificate);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 560, 820);
    GtkWidget* view = webkit_web_view_new();
    // The relay sends no CORS headers (the application reaches it through the shell), so the
    // page from a file is given the access a page of the application has.
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
