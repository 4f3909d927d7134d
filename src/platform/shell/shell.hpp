#pragma once
// The desktop window shell: application, windows, the command bridge and the event loop.
// Platform-neutral: nothing of GTK or WebKit shows through this interface.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "base/result.hpp"
#include "platform/shell/app_settings.hpp"
#include "platform/tray/tray.hpp"

namespace hushbox::shell {

class App;

// The user's answer to a file chooser: the path they picked, or nothing when they dismissed it.
using PathChosen = std::function<void(std::optional<std::filesystem::path>)>;

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual Result<bool> is_visible() const = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> set_focus() = 0;
    // Iconifies the window: it stays in the task bar or dock, so it can be reached without a tray.
    virtual Result<void> minimize() = 0;
    // File choosers modal to this window; `chosen` runs once on the main loop when the user answers.
    // The page never names a path: only what the user picks here is ever read or written.
    virtual void choose_file_to_save(const std::string& suggested_name, PathChosen chosen) = 0;
    virtual void choose_file_to_open(PathChosen chosen) = 0;
    virtual App& app() = 0;
};

class WindowEvent {
public:
    enum class Kind { close_requested, focused, unfocused, resized };
    explicit WindowEvent(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    Kind kind_;
    bool close_prevented_ = false;
};

// One call a page made through the command bridge. JSON keeps member order as written, because
// results travel with their members in a fixed order. Copies share the call; it may be answered from
// any thread, once. A call dropped unanswered is rejected, so no page promise is left hanging.
class CommandCall {
public:
    struct State;
    explicit CommandCall(std::shared_ptr<State> state) : state_(std::move(state)) {}

    const std::string& name() const;
    const nlohmann::ordered_json& args() const;
    // The bridge's own argument decoding; errors read "invalid args `key` for command `name`: ...".
    Result<std::string> string_arg(const std::string& key) const;
    Result<std::optional<std::string>> optional_string_arg(const std::string& key) const;
    void resolve(nlohmann::ordered_json result) const;
    void reject(nlohmann::ordered_json error) const;

private:
    std::shared_ptr<State> state_;
};

struct LogPlugin {
    log::Level max_level = log::Level::info;
};

// Commands reach the application they were sent to, so that one may ask its windows.
using CommandDispatcher = std::function<bool(App&, const CommandCall&)>;
using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;

class App {
public:
    virtual ~App() = default;
    virtual Window* window(std::string_view label) = 0;
    // Ends the process with this status from the event loop.
    virtual void exit(int status) = 0;
    // The application keeps the tray icon for the rest of the process.
    virtual void attach_tray(std::unique_ptr<tray::Icon> icon) = 0;
    // Whether a tray shows the attached icon, so a hidden window can be brought back from it.
    virtual bool tray_reachable() const = 0;
    // Runs the event loop: creates the configured windows, calls the setup hook, never returns.
    [[noreturn]] virtual void run() = 0;
};

class Builder {
public:
    Builder& plugin(LogPlugin log_plugin);
    Builder& invoke_handler(CommandDispatcher dispatcher);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHook hook);

    // Starts the toolkit and initialises the plug-ins (the log file among them).
    Result<std::unique_ptr<App>> build(AppSettings settings);

private:
    LogPlugin log_plugin_;
    CommandDispatcher dispatcher_;
    SetupHook setup_;
    WindowEventHook window_event_;
};

}  // namespace hushbox::shell
