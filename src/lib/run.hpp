#pragma once

namespace hushbox {

// Start-up: registers the hooks, builds the compiled-in context and the application, runs the loop.
[[noreturn]] void run();

}  // namespace hushbox
