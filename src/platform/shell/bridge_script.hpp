#pragma once

namespace hushbox::shell {

// Runs before any page script: the command bridge and the read-only in-shell flag. The native side
// always answers with the JSON text of {ok, value|error}, so a rejection carries the command's error
// value as it is and results keep their member order.
inline constexpr const char* bridge_script = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.hushbox;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const invoke = (command, args = {}, options = {}) => {
    void options;
    let sent;
    try {
      sent = post({ command: String(command), args });
    } catch (failure) {
      return Promise.reject(String(failure));
    }
    return sent.then((text) => {
      const answer = JSON.parse(text);
      return answer.ok === true ? answer.value : Promise.reject(answer.error);
    });
  };
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, "__HUSHBOX_BRIDGE__", { value: Object.freeze({ invoke }), ...fixed });
  Object.defineProperty(window, "__HUSHBOX_IN_SHELL__", { value: true, ...fixed });
})();)JS";

}  // namespace hushbox::shell
