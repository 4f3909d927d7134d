#include "lib/run.hpp"

#include <cstdlib>
#include <iostream>

#include "config/context.hpp"
#include "lib/flavour.hpp"
#include "lib/hooks.hpp"
#include "lib/shell_settings.hpp"
#include "platform/shell/shell.hpp"

namespace hushbox {

void run() {
    // No process-wide TLS provider is installed: this process opens no TLS connection itself
    // (the tor daemon and the web view each bring their own TLS).
    shell::Builder builder;
    builder.plugin(shell::LogPlugin{.max_level = log::Level::info})
        .invoke_handler(dispatch_command)
        .setup(setup_shell)
        .on_window_event(handle_window_event);

    // The context is static data generated at build time, so it needs no thread with a large stack.
    auto context = config::build_context(*flavour().pages);
    if (!context) {
        std::cerr << "failed to create the compiled-in context: " << context.error() << std::endl;
        std::exit(101);
    }

    auto app = builder.build(shell_settings(*context, flavour().shell));
    if (!app) {
        std::cerr << "error while running the application: " << app.error() << std::endl;
        std::exit(1);
    }
    app.value()->run();
    __builtin_unreachable();  // the event loop ends the process itself
}

}  // namespace hushbox
