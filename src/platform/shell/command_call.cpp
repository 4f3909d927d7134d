/*
 * Decodes the arguments of a bridge call and carries its outcome back to the page as a JSON
 * envelope. Copies of a call share one state, whose atomic flag lets a single answer through and
 * hands it to the main loop. Calls refused before such a state exists are answered directly.
 */
#include <glib.h>

#include "platform/shell/command_call_state.hpp"

namespace hushbox::shell {
namespace {

// Takes over the two references that State acquired in its constructor; deliver_on_main_loop
// releases them after replying.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js_context;
    std::string envelope;
};

gboolean deliver_on_main_loop(gpointer data) {
    auto* pending = static_cast<PendingReply*>(data);
    JSCValue* value = jsc_value_new_from_json(pending->js_context, pending->envelope.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->js_context);
    delete pending;
    return G_SOURCE_REMOVE;
}

// Success with payload 3 gives {"ok":true,"value":3}; a failure puts the payload under "error".
// Invalid UTF-8 is written as replacement characters, since the default handler would throw and
// leave the call without this answer.
std::string envelope_text(bool ok, const nlohmann::ordered_json& payload) {
    nlohmann::ordered_json envelope = {{"ok", ok}, {ok ? "value" : "error", payload}};
    return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

void reply_now(WebKitScriptMessageReply* reply, JSCContext* js_context, bool ok, const nlohmann::ordered_json& payload) {
    JSCValue* value = jsc_value_new_from_json(js_context, envelope_text(ok, payload).c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

CommandCall::State::State(std::string call_name, nlohmann::ordered_json call_args, WebKitScriptMessageReply* call_reply,
                          JSCContext* context)
    : name(std::move(call_name)),
      args(std::move(call_args)),
      reply(webkit_script_message_reply_ref(call_reply)),
      js_context(JSC_CONTEXT(g_object_ref(context))) {}

// Runs when the last copy of the call is gone. After a real answer the flag is already set and
// this one does nothing.
CommandCall::State::~State() { answer(false, "command " + name + " ended without an answer"); }

void CommandCall::State::answer(bool ok, nlohmann::ordered_json payload) {
    // One atomic exchange, so two threads answering together cannot both get past it. The winner
    // gives away the references, and a second pass would release them twice.
    if (answered.exchange(true)) return;
    // The reply belongs to the main loop; pool threads hand it over instead of touching WebKit.
    auto* pending = new PendingReply{reply, js_context, envelope_text(ok, payload)};
    // The null context means the default main loop. A caller that already owns it has the reply
    // delivered before this returns; from another thread it is queued.
    g_main_context_invoke(nullptr, deliver_on_main_loop, pending);
}

const std::string& CommandCall::name() const { return state_->name; }
const nlohmann::ordered_json& CommandCall::args() const { return state_->args; }
namespace {
Error argument_error(const std::string& key, const std::string& command, const std::string& reason) {
    return error("invalid args `" + key + "` for command `" + command + "`: " + reason);
}
}  // namespace

// Relies on args being a JSON object, which on_bridge_message checks before it creates the call.
Result<std::string> CommandCall::string_arg(const std::string& key) const {
    const auto found = state_->args.find(key);
    if (found == state_->args.end()) return argument_error(key, state_->name, "missing required key " + key);
    if (!found->is_string()) return argument_error(key, state_->name, "expected a string");
    return found->get<std::string>();
}

Result<std::optional<std::string>> CommandCall::optional_string_arg(const std::string& key) const {
    const auto found = state_->args.find(key);
    // A missing key and an explicit null both mean "not given"; a number, for instance, is still
    // an error.
    if (found == state_->args.end() || found->is_null()) return std::optional<std::string>{};
    if (!found->is_string()) return argument_error(key, state_->name, "expected a string or null");
    return std::optional<std::string>{found->get<std::string>()};
}

void CommandCall::resolve(nlohmann::ordered_json result) const { state_->answer(true, std::move(result)); }
void CommandCall::reject(nlohmann::ordered_json error) const { state_->answer(false, std::move(error)); }

}  // namespace hushbox::shell
