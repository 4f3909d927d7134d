/*
 * Implements the shell's builder, application and windows on GTK. The builder's build step
 * prepares file permissions, the environment, the toolkit and the log, in that order, then passes
 * its hooks to the application and lets it set up the web host. Running the application enters the
 * GTK loop, where a one-time idle callback creates the windows and then calls the setup hook.
 * Window signals reach the event hook through static callbacks that receive the window as their
 * data. Quitting only stops the loop; the process then flushes its output and leaves without
 * running destructors.
 */
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "base/private_files.hpp"
#include "platform/shell/file_chooser.hpp"
#include "platform/shell/lean_web_settings.hpp"
#include "platform/shell/web_host.hpp"

namespace hushbox::shell {
namespace {

// Borrows the widget and the view without taking references: GTK keeps the toplevel window, and
// the window keeps the view as its child.
class GtkShellWindow final : public Window {
public:
    GtkShellWindow(App& app, const WindowSettings& settings, GtkWidget* widget, WebKitWebView* view)
        : app_(app), label_(settings.label), widget_(widget), view_(view) {}

    const std::string& label() const override { return label_; }
    Result<bool> is_visible() const override { return bool(gtk_widget_get_visible(widget_)); }
    Result<void> show() override {
        gtk_widget_show(widget_);
        return {};
    }
    Result<void> hide() override {
        gtk_widget_hide(widget_);
        return {};
    }
    Result<void> set_focus() override {
        gtk_window_present(GTK_WINDOW(widget_));
        return {};
    }
    Result<void> minimize() override {
        gtk_window_iconify(GTK_WINDOW(widget_));
        return {};
    }
    void choose_file_to_save(const std::string& suggested_name, PathChosen chosen) override {
        show_save_chooser(GTK_WINDOW(widget_), suggested_name, std::move(chosen));
    }
    void choose_file_to_open(PathChosen chosen) override { show_open_chooser(GTK_WINDOW(widget_), std::move(chosen)); }
    App& app() override { return app_; }

    GtkWidget* widget() const { return widget_; }
    WebKitWebView* view() const { return view_; }

private:
    App& app_;
    std::string label_;
    GtkWidget* widget_;
    WebKitWebView* view_;
};

class GtkShellApp final : public App {
public:
    GtkShellApp(AppSettings settings, CommandDispatcher dispatcher, SetupHook setup, WindowEventHook window_event)
        : settings_(std::move(settings)), setup_(std::move(setup)), window_event_(std::move(window_event)) {
        // From init() on, WebKit callbacks hold the address of host_ and host_ holds `this`, so
        // the object must stay where it was built. build() therefore creates it on the heap and
        // moves only the pointer.
        host_.dispatcher = std::move(dispatcher);
        host_.app = this;
    }

    // Kept out of the constructor so that a failure can be returned. It must succeed before run(),
    // because create_window() needs the web context and content manager it makes.
    Result<void> init() {
        if (auto ready = init_web_host(host_, settings_); !ready) return ready;
        // Looked up at call time, since no window exists yet while init() runs. Later it yields
        // the view of the first window created, or null if there is none.
        host_.automation_view = [this]() -> WebKitWebView* {
            return windows_.empty() ? nullptr : windows_.front()->view();
        };
        host_.automation_closed = [this] { exit(0); };
        return {};
    }

    Window* window(std::string_view label) override {
        for (auto& window : windows_) {
            if (window->label() == label) return window.get();
        }
        return nullptr;
    }

    // Returns to its caller: it stores the status and asks the loop to stop, and run() ends the
    // process once gtk_main() comes back. If called twice, the later status wins.
    void exit(int status) override {
        exit_status_ = status;
        gtk_main_quit();
    }

    void attach_tray(std::unique_ptr<tray::Icon> icon) override { trays_.push_back(std::move(icon)); }

    bool tray_reachable() const override {
        for (const auto& icon : trays_) {
            if (icon->has_host()) return true;
        }
        return false;
    }

    [[noreturn]] void run() override {
        // Queued instead of called here so that windows and the setup hook run inside the loop. A
        // hook that calls exit() then has a running loop to stop.
        g_idle_add_full(G_PRIORITY_HIGH, on_loop_ready, this, nullptr);
        // A session that ends or a service manager that stops us asks as the tray's Quit does.
        for (auto& quit : quit_signals_) {
            // GLib calls on_quit_signal from the main loop and not inside the signal handler, so
            // it may allocate and log. The pointer it receives refers to an element of
            // quit_signals_, which lives as long as the application.
            quit.app = this;
            g_unix_signal_add(quit.number, on_quit_signal, &quit);
        }
        gtk_main();
        // std::_Exit flushes no stdio buffers and runs no exit handlers, so pending log lines and
        // stdout text would be lost without these two calls.
        log::flush();
        std::fflush(stdout);
        // Only the toolkit's own clean-up has run; tasks still on the runtime are abandoned.
        std::_Exit(exit_status_);
    }

private:
    struct QuitSignal {
        int number;
        const char* name;
        GtkShellApp* app = nullptr;
    };

    static gboolean on_quit_signal(gpointer data) {
        const auto* quit = static_cast<const QuitSignal*>(data);
        log::info("app_lib", std::string("quitting on ") + quit->name);
        quit->app->exit(0);
        return G_SOURCE_CONTINUE;
    }

    // Windows come first so that the setup hook can find them with window(). A failed setup ends
    // the process with status 1 from here, without returning through run(), which is why it
    // flushes the log itself.
    static gboolean on_loop_ready(gpointer data) {
        auto* app = static_cast<GtkShellApp*>(data);
        for (const auto& settings : app->settings_.windows) {
            if (settings.create_at_start) app->create_window(settings);
        }
        if (app->setup_) {
            if (auto setup = app->setup_(*app); !setup) {
                const std::string message = "Failed to setup app: " + setup.error();
                log::error("app_lib", message);
                log::flush();
                std::cerr << message << std::endl;
                std::_Exit(1);
            }
        }
        return G_SOURCE_REMOVE;
    }

    // The start-up benchmark times exec to this line.
    static void report_load(WebKitWebView*, WebKitLoadEvent load_event, gpointer) {
        // WebKit emits this signal for several stages of one load; only the last stage counts. The
        // flush matters when stdout is a pipe, where the line would otherwise wait in the buffer.
        if (load_event != WEBKIT_LOAD_FINISHED) return;
        std::printf("load-finished\n");
        std::fflush(stdout);
    }

    // Lets the hook decide whether the window closes. If it calls prevent_close(), this returns
    // true and GTK keeps the window; otherwise, or without a hook, it returns false and GTK's
    // default handling destroys it.
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* window = static_cast<GtkShellWindow*>(data);
        WindowEvent event(WindowEvent::Kind::close_requested);
        auto* app = static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(window->widget()), "hushbox-app"));
        if (app->window_event_) app->window_event_(*window, event);
        return event.close_prevented();
    }

    // Serves both focus signals and tells them apart by focus->in. Returning FALSE lets GTK's own
    // focus handling run as well.
    static gboolean on_focus(GtkWidget* widget, GdkEventFocus* focus, gpointer data) {
        auto* window = static_cast<GtkShellWindow*>(data);
        auto* app = static_cast<GtkShellApp*>(g_object_get_data(G_OBJECT(widget), "hushbox-app"));
        WindowEvent event(focus->in ? WindowEvent::Kind::focused : WindowEvent::Kind::unfocused);
        if (app->window_event_) app->window_event_(*window, event);
        return FALSE;
    }

    void create_window(const WindowSettings& settings) {
        GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(widget), settings.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(widget), settings.width, settings.height);
        GdkGeometry minimum{};
        minimum.min_width = settings.min_width;
        minimum.min_height = settings.min_height;
        // GTK reads only the fields named in the mask, so the zeros left in the rest of the
        // structure set no limit.
        gtk_window_set_geometry_hints(GTK_WINDOW(widget), nullptr, &minimum, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(GTK_WINDOW(widget), settings.resizable);
        gtk_window_set_decorated(GTK_WINDOW(widget), settings.decorated);
        gtk_window_set_deletable(GTK_WINDOW(widget), settings.closable);
        if (settings.centred) gtk_window_set_position(GTK_WINDOW(widget), GTK_WIN_POS_CENTER);

        WebKitWebView* view = create_web_view(host_);
        gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
        // The signal handlers below keep the raw address of this object. Moving the unique_ptr
        // into windows_, or growing that vector, moves only the pointer, so the address stays
        // valid.
        auto window = std::make_unique<GtkShellWindow>(*this, settings, widget, view);
        g_object_set_data(G_OBJECT(widget), "hushbox-app", this);
        g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), window.get());
        g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus), window.get());
        g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus), window.get());
        // Connected before the load starts, so that no load event is missed.
        if (settings_.test_controls.report_load) g_signal_connect(view, "load-changed", G_CALLBACK(report_load), nullptr);
        webkit_web_view_load_uri(view, start_uri(settings.start_page).c_str());
        if (settings.visible) {
            gtk_widget_show_all(widget);
            if (settings.focused) gtk_window_present(GTK_WINDOW(widget));
        } else {
            // A hidden window still needs its view marked visible: show() later shows the toplevel
            // alone, and an unshown child would leave it blank.
            gtk_widget_show(GTK_WIDGET(view));
        }
        windows_.push_back(std::move(window));
    }

    AppSettings settings_;
    SetupHook setup_;
    WindowEventHook window_event_;
    WebHost host_;
    std::vector<std::unique_ptr<GtkShellWindow>> windows_;
    std::vector<std::unique_ptr<tray::Icon>> trays_;
    int exit_status_ = 0;
    // A fixed array, because GLib keeps pointers to its elements; a container that can reallocate
    // would break them.
    QuitSignal quit_signals_[3] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
};

}  // namespace

Builder& Builder::plugin(LogPlugin log_plugin) {
    log_plugin_ = log_plugin;
    return *this;
}
Builder& Builder::invoke_handler(CommandDispatcher dispatcher) {
    dispatcher_ = std::move(dispatcher);
    return *this;
}
Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
    window_event_ = std::move(hook);
    return *this;
}

Result<std::unique_ptr<App>> Builder::build(AppSettings settings) {
    // Everything the application and its helpers write (web storage, log, tor state) is its user's alone.
    files::keep_new_files_private();
    use_lean_web_process_environment();
    // Unlike gtk_init, the check variant reports a missing display by returning false instead of
    // ending the process, so the caller gets an error to show.
    if (!gtk_init_check(nullptr, nullptr)) return error("cannot open a display");
    const log::LogSettings log_settings{
        .max_level = log_plugin_.max_level,
        .file_stem = settings.product_name,
        .directory = log::user_log_directory(settings.identifier),
    };
    if (auto state = files::make_private_folder(log_settings.directory.parent_path()); !state) {
        return error("cannot create log directory " + files::describe(state.error()));
    }
    if (auto installed = log::install(log_settings); !installed) return error(installed.error());
    g_set_prgname(settings.identifier.c_str());
    g_set_application_name(settings.product_name.c_str());
    // The installed package puts the icon in the hicolor theme under the application id; from a
    // build tree there is none and windows keep the desktop's default.
    gtk_window_set_default_icon_name(settings.identifier.c_str());
    // The settings are moved away here, so every use of the identifier and product name has to
    // come earlier. The dispatcher and hooks are copied, and the builder keeps its own.
    auto app = std::make_unique<GtkShellApp>(std::move(settings), dispatcher_, setup_, window_event_);
    if (auto ready = app->init(); !ready) return error(ready.error());
    return std::unique_ptr<App>(std::move(app));
}

}  // namespace hushbox::shell
