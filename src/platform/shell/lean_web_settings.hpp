#pragma once
// Private to the shell: what the one window of a mail client can leave out of WebKit's defaults,
// which are sized for a browser with many pages, media and 3D.
#include <webkit2/webkit2.h>

namespace hushbox::shell {

// Past thresholds below this much the web process releases its caches and collects garbage.
inline constexpr guint web_process_memory_limit_mb = 300;

// Before the toolkit starts: without accelerated compositing the DMA-BUF renderer is never used,
// yet starting it loads and sets up GL in every process (a tenth of a second of start-up and
// 5 MB here). A value the user set wins.
void use_lean_web_process_environment();

// Created with these settings: a web context that caches as a single-document viewer does and a
// web process that releases memory under a limit of its own.
WebKitWebContext* new_lean_web_context(WebKitWebsiteDataManager* data_manager);

// No accelerated compositing (its GL buffers cost more than our static pages gain), no WebGL,
// no media, no back/forward page cache.
void apply_lean_view_settings(WebKitSettings* settings);

// For the tests that compare what the user sees with and without the settings above.
void restore_default_view_settings(WebKitSettings* settings);

}  // namespace hushbox::shell
