/*
 * Reduces WebKit's memory use and start-up work in three stages: an environment variable for the
 * processes, a web context with its own memory limit and cache model, and switches on each view.
 * Only the view switches can be put back at run time, so a setting added to one of the two view
 * functions belongs in the other too.
 */
#include "platform/shell/lean_web_settings.hpp"

namespace hushbox::shell {

void use_lean_web_process_environment() { g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE); }

WebKitWebContext* new_lean_web_context(WebKitWebsiteDataManager* data_manager) {
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, web_process_memory_limit_mb);
    // The memory settings can only be given while the context is constructed, hence g_object_new.
    // The context gets its own copy, so ours is freed below.
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager,
                                                    "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

void apply_lean_view_settings(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
}

void restore_default_view_settings(WebKitSettings* settings) {
    // A fresh settings object supplies WebKit's own defaults, so none of them is written down
    // here.
    WebKitSettings* defaults = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, webkit_settings_get_hardware_acceleration_policy(defaults));
    webkit_settings_set_enable_page_cache(settings, webkit_settings_get_enable_page_cache(defaults));
    webkit_settings_set_enable_webgl(settings, webkit_settings_get_enable_webgl(defaults));
    webkit_settings_set_enable_media(settings, webkit_settings_get_enable_media(defaults));
    webkit_settings_set_enable_webaudio(settings, webkit_settings_get_enable_webaudio(defaults));
    g_object_unref(defaults);
}

}  // namespace hushbox::shell
