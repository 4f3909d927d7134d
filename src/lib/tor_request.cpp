#include "lib/tor_request.hpp"

#include <asio/post.hpp>

#include "platform/runtime/runtime.hpp"

namespace hushbox {

void tor_request(const shell::CommandCall& call) {
    asio::post(runtime::pool(), [call] {
        auto method = call.string_arg("method");
        if (!method) return call.reject(method.error());
        auto url = call.string_arg("url");
        if (!url) return call.reject(url.error());
        auto body = call.optional_string_arg("body");
        if (!body) return call.reject(body.error());
        call.reject("Tor transport is not available in this build yet");
    });
}

}  // namespace hushbox
