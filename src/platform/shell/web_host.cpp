/*
 * Shows the application's pages in WebKit, serves their files through a custom scheme and turns
 * page messages into commands. Initialisation must come first, since it builds the context and
 * content manager that each new view is constructed with. Both steps give WebKit the address of
 * the host, so the host must neither move nor die while callbacks can arrive. A message passes an
 * origin check and then checks of its JSON shape before the dispatcher sees it. The navigation
 * policy keeps views on the origin that the first check expects.
 */
#include "platform/shell/web_host.hpp"

#include <cstdlib>
#include <filesystem>

#include "base/private_files.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/command_call_state.hpp"
#include "platform/shell/lean_web_settings.hpp"

namespace hushbox::shell {
namespace {

// The bridge script looks the channel up by this name, and the signal connected in init_web_host
// repeats it after the `::`. All three have to change together.
constexpr const char* bridge_channel = "hushbox";

// An empty or relative value counts as unset, as the XDG base directory rules ask. With
// XDG_CACHE_HOME=cache and HOME=/home/u the result is /home/u/.cache.
std::filesystem::path xdg_dir(const char* variable, const char* fallback_below_home) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / fallback_below_home;
}

bool is_app_uri(const char* uri) {
    if (!uri) return false;
    const std::string_view text(uri);
    const std::string_view origin(app_origin);
    return text.starts_with(origin) && (text.size() == origin.size() || text[origin.size()] == '/');
}

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    const auto* host = static_cast<const WebHost*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Another host under the same scheme is answered as not found, without asking the asset
    // source.
    auto asset = is_app_uri(uri) && path ? host->assets(path) : std::nullopt;
    if (!asset) {
        GError* failure = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, failure);
        g_error_free(failure);
        return;
    }
    // The stream can outlive this function, so the bytes move to a heap string that the GBytes
    // deletes with its last reference. The data pointer is taken after the move because a short
    // string keeps its characters inside the object.
    auto* bytes = new std::string(std::move(asset->bytes));
    GBytes* body = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer owned) { delete static_cast<std::string*>(owned); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // Module scripts and crossorigin stylesheets are fetched in CORS mode even from their own origin.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", app_origin);
    // With every response, not only pages: a worker takes its policy from its own script's response.
    soup_message_headers_append(headers, "Content-Security-Policy", host->content_security_policy.c_str());
    // The response takes ownership of the headers, which is why they are missing from the releases
    // below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// The channel reaches every frame and says nothing of where a message came from, so only views
// that show our origin (and frames kept to it by the navigation policy) may use it.
bool all_views_on_app_origin(const WebHost& host) {
    for (WebKitWebView* view : host.views) {
        if (!is_app_uri(webkit_web_view_get_uri(view))) return false;
    }
    // With no views the loop checks nothing, so the empty case has to be refused here.
    return !host.views.empty();
}

// Returning TRUE tells WebKit that the message is handled, even if the answer comes later; the
// call's state keeps the reply alive until then. Each early return therefore answers first.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto* host = static_cast<WebHost*>(data);
    JSCContext* js_context = jsc_value_get_context(message);
    if (!all_views_on_app_origin(*host)) {
        reply_now(reply, js_context, false, "the command bridge serves only the application's own pages");
        return TRUE;
    }
    // A call JSON cannot express (a cycle, a BigInt) has no text at all.
    char* text = jsc_value_to_json(message, 0);
    // A failed conversion leaves its exception in the page's context; clearing it keeps it from
    // lingering there after the call is refused.
    if (jsc_context_get_exception(js_context)) jsc_context_clear_exception(js_context);
    // Exceptions are switched off, so unreadable text becomes a discarded value to test for
    // instead of a throw through WebKit's C code.
    nlohmann::ordered_json call = nlohmann::ordered_json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (call.is_discarded()) {
        reply_now(reply, js_context, false, "invalid command call: the call cannot be read as JSON");
        return TRUE;
    }
    // The order of the tests matters: operator[] on a missing key would insert a null member, so
    // contains() comes first. A call such as {"args":{}} stops here.
    if (!call.is_object() || !call.contains("command") || !call["command"].is_string()) {
        reply_now(reply, js_context, false, "invalid command call: a command name is required");
        return TRUE;
    }
    const std::string name = call["command"].get<std::string>();
    // A call without args gets an empty object, so a command that needs a key reports that key as
    // missing. Anything other than an object is refused, because the argument readers search by
    // key.
    nlohmann::ordered_json args = call.contains("args") ? call["args"] : nlohmann::ordered_json::object();
    if (!args.is_object()) {
        reply_now(reply, js_context, false, "invalid args `args` for command `" + name + "`: expected an object");
        return TRUE;
    }
    // The rendering test compares each card as shown with WebKit's own settings, switched at run time.
    if (host->test_controls.test_commands && name == "test_use_webkit_defaults") {
        for (WebKitWebView* view : host->views) restore_default_view_settings(webkit_web_view_get_settings(view));
        reply_now(reply, js_context, true, nullptr);
        return TRUE;
    }
    CommandCall command(std::make_shared<CommandCall::State>(name, std::move(args), reply, js_context));
    // A dispatcher returns false for a name it does not know. One that returns true and answers
    // later must keep a copy of the call, since the call is rejected when its last copy goes. If
    // it has already answered, the rejection here is ignored.
    if (!host->dispatcher || !host->dispatcher(*host->app, command)) {
        command.reject("command " + name + " not found");
    }
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // FALSE leaves the decision to WebKit. Responses need no test here, because the navigation
    // that led to them was decided before.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // The cast holds only because the two other decision types have returned above.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Blank documents are let through along with our own pages; any other target is dropped and
    // the current page stays.
    if (is_app_uri(uri) || g_strcmp0(uri, "about:blank") == 0) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Returning no view makes a script's attempt to open a window fail.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// WebDriver sessions drive the real main view, so tests see the real origin and bridge.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* host = static_cast<WebHost*>(data);
    // WebKit accepts only a view constructed as controlled by automation, which create_web_view
    // arranges when webdriver is on.
    return host->automation_view ? host->automation_view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Hushbox");
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Passes the same host pointer on, so the session can ask it for the main view.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* host = static_cast<WebHost*>(data);
    if (host->automation_closed) host->automation_closed();
}

// The local deployment's directory: trust exactly its certificate, for exactly its host.
Result<void> trust_certificate(WebKitWebContext* context, const std::filesystem::path& path) {
    GError* failure = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_file(path.c_str(), &failure);
    if (!certificate) {
        // Copied before the GError that owns the message is freed.
        const std::string reason = failure->message;
        g_error_free(failure);
        return error("cannot read the deployment's certificate: " + reason);
    }
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, "127.0.0.1");
    g_object_unref(certificate);
    return {};
}

}  // namespace

std::string start_uri(const std::string& start_page) { return std::string(app_origin) + "/" + start_page; }

Result<void> init_web_host(WebHost& host, const AppSettings& settings) {
    // Copied into the host because the callbacks receive only the host, long after this function
    // has returned.
    host.assets = settings.assets;
    host.content_security_policy = settings.content_security_policy;
    host.test_controls = settings.test_controls;
    const std::string& id = settings.identifier;
    const auto data_dir = xdg_dir("XDG_DATA_HOME", ".local/share") / id;
    const auto cache_dir = xdg_dir("XDG_CACHE_HOME", ".cache") / id;
    // The vault lives in the web storage: only its user may read the folders, or make them first.
    for (const auto& folder : {data_dir, cache_dir}) {
        if (auto made = files::make_private_folder(folder); !made) return error("cannot create storage folder " + files::describe(made.error()));
    }
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    host.context = new_lean_web_context(data_manager);
    // The context holds its own reference to the data manager, so ours can go.
    g_object_unref(data_manager);
    if (!host.context) return error("cannot create the web context");

    // The null destroy notifier means WebKit never frees the host; it only borrows the pointer.
    webkit_web_context_register_uri_scheme(host.context, app_scheme, serve_asset, &host, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(host.context);
    // Marking the scheme secure gives its pages the web features reserved for secure contexts, and
    // enabling CORS lets cross-origin style requests use it at all.
    webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_local(security, app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);

    host.content_manager = webkit_user_content_manager_new();
    // Has to cover the address the pages load from; on a page outside the pattern the script is
    // not injected and the bridge object does not exist.
    const char* allowed[] = {"hushbox://app/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(host.content_manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(host.content_manager, bridge_channel, nullptr);
    // No view exists yet, so no message can arrive between registering the channel and connecting
    // its handler.
    g_signal_connect(host.content_manager, "script-message-with-reply-received::hushbox",
                     G_CALLBACK(on_bridge_message), &host);

    if (const auto& certificate = host.test_controls.trusted_certificate) {
        if (auto trusted = trust_certificate(host.context, *certificate); !trusted) return trusted;
    }
    if (host.test_controls.webdriver) {
        webkit_web_context_set_automation_allowed(host.context, TRUE);
        g_signal_connect(host.context, "automation-started", G_CALLBACK(on_automation_started), &host);
    }
    return {};
}

WebKitWebView* create_web_view(WebHost& host) {
    // The context, the content manager and the automation flag can be set only during
    // construction, so they go through g_object_new. The new view has a floating reference, which
    // the container it is added to takes over.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.context,
                                              "user-content-manager", host.content_manager,
                                              "is-controlled-by-automation", gboolean(host.test_controls.webdriver),
                                              nullptr));
    // Our scheme is registered as local, and WebKit then treats each of its paths as an origin of its
    // own, as it does for file: pages; that refuses even same-origin workers (the proof-of-work
    // search). Navigation stays within our origin, so the view never shows a file: page.
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    apply_lean_view_settings(settings);
    // Connected before the caller loads anything, so the start page goes through the policy too.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), &host);
    if (host.test_controls.webdriver) g_signal_connect(view, "close", G_CALLBACK(on_view_close), &host);
    // Joining this list makes the view part of the origin check: while it shows a foreign address,
    // or none, the bridge refuses calls from every view.
    host.views.push_back(view);
    return view;
}

}  // namespace hushbox::shell
