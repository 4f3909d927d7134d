#pragma once
// Private to the shell: what a bridge call holds until it is answered on the main loop.
#include <webkit2/webkit2.h>

#include <atomic>

#include "platform/shell/shell.hpp"

namespace hushbox::shell {

struct CommandCall::State {
    State(std::string name, nlohmann::ordered_json args, WebKitScriptMessageReply* reply, JSCContext* js_context);
    ~State();
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // First answer wins; later ones are ignored.
    void answer(bool ok, nlohmann::ordered_json payload);

    std::string name;
    nlohmann::ordered_json args;
    WebKitScriptMessageReply* reply;
    JSCContext* js_context;
    std::atomic<bool> answered{false};
};

// Answers straight away on the main thread, for calls that never reach a dispatcher.
void reply_now(WebKitScriptMessageReply* reply, JSCContext* js_context, bool ok, const nlohmann::ordered_json& payload);

}  // namespace hushbox::shell
