#pragma once
// Private to the shell: the web view side (origin, pages, bridge) shared by every window.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/shell/shell.hpp"

namespace hushbox::shell {

inline constexpr const char* app_scheme = "hushbox";
inline constexpr const char* app_origin = "hushbox://app";

struct WebHost {
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content_manager = nullptr;
    std::vector<WebKitWebView*> views;
    AssetSource assets;
    std::string content_security_policy;  // sent with every response of the app's origin
    TestControls test_controls;
    CommandDispatcher dispatcher;
    App* app = nullptr;  // what the dispatcher is given with each call
    // What a WebDriver session gets as its browsing context, when the test controls allow one.
    std::function<WebKitWebView*()> automation_view;
    std::function<void()> automation_closed;
};

// Web context with persistent storage under the user's XDG folders, the app origin and the bridge.
Result<void> init_web_host(WebHost& host, const AppSettings& settings);

WebKitWebView* create_web_view(WebHost& host);

std::string start_uri(const std::string& start_page);

}  // namespace hushbox::shell
