/*
 * Runs one page request over Tor as a detached task on the runtime pool, so the caller need not
 * wait and the page is answered from the task.
 */
#include "lib/tor_request.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "lib/app_tor_settings.hpp"
#include "platform/runtime/runtime.hpp"
#include "tor/onion_request.hpp"

namespace hushbox {

void tor_request(const shell::CommandCall& call) {
    asio::co_spawn(
        runtime::pool(),
        [call]() -> asio::awaitable<void> {
            // A bad argument rejects the call and ends the task, so no request is started for it.
            auto method = call.string_arg("method");
            if (!method) co_return call.reject(method.error());
            auto url = call.string_arg("url");
            if (!url) co_return call.reject(url.error());
            auto body = call.optional_string_arg("body");
            if (!body) co_return call.reject(body.error());

            auto response = co_await tor::onion_request(app_tor_settings, *method, *url, *body);
            if (!response) co_return call.reject(response.error());
            // Whatever status the response carries, the call resolves; past the arguments, only an
            // error from onion_request rejects it.
            call.resolve(nlohmann::ordered_json{{"status", response->status}, {"body", response->body}});
        },
        asio::detached);
}

}  // namespace hushbox
