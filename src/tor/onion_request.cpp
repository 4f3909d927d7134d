/*
 * Builds one HTTP/1.1 request from a URL, sends it over a Tor stream and turns the bytes received
 * into a status and text. onion_request runs the steps in order: prepare_request, then the shared
 * client, then exchange, which calls parse_response once the stream has ended. A bad URL or method
 * thus fails before the client is asked for. The HEAD flag set while preparing travels with the
 * request, because the answer's bytes alone do not tell whether its Content-Length promises a
 * body.
 */
#include "tor/onion_request.hpp"

#include <array>

#include "protocols/http/response_head.hpp"
#include "protocols/http/token.hpp"
#include "base/utf8.hpp"
#include "protocols/url/url.hpp"
#include "tor/declared_body_length.hpp"

namespace hushbox::tor {

Result<PreparedRequest> prepare_request(std::string_view method, std::string_view url,
                                        const std::optional<std::string>& body) {
    auto parsed = url::parse(url);
    if (!parsed) return error("invalid url: " + parsed.error());
    if (!parsed->has_host() || parsed->hostname().empty()) return error("url has no host");
    // We speak plain HTTP on the stream; any other scheme would be silently wrong.
    if (parsed->scheme() != "http") return error("invalid url: only http URLs are supported");
    // The method is copied into the request line: it must not carry spaces or line breaks there.
    if (!http::is_token(method)) return error("invalid method: " + std::string(method));

    // A path "/a" with the query "b=1" gives the target "/a?b=1".
    std::string target = parsed->path();
    if (parsed->has_query()) target.append("?").append(parsed->query());
    // A missing body and an empty one are sent alike, with Content-Length: 0.
    const std::string_view payload = body ? std::string_view(*body) : std::string_view();

    PreparedRequest request{.host = parsed->hostname(),
                            .port = parsed->explicit_port().value_or(80),
                            .bytes = {},
                            .head_request = method == "HEAD"};
    // The fixed text and a length of up to 20 digits come to 111 bytes, so 128 leaves room to
    // append without reallocating.
    request.bytes.reserve(method.size() + target.size() + request.host.size() + payload.size() + 128);
    request.bytes.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    request.bytes.append("Host: ").append(request.host).append("\r\n");
    // The answer is read until the stream ends, so the server is asked to close; one that kept the
    // connection open would hold the read until the idle limit.
    request.bytes.append("Connection: close\r\n");
    request.bytes.append("Content-Type: application/json\r\n");
    request.bytes.append("Content-Length: ").append(std::to_string(payload.size())).append("\r\n\r\n");
    request.bytes.append(payload);
    return request;
}

Result<TorResponse> parse_response(std::string_view received, bool head_request) {
    std::array<http::Header, 32> headers;
    const http::HeadParse parsed = http::parse_response_head(received, headers);
    if (const auto* failure = std::get_if<http::HeadError>(&parsed)) {
        return error("bad HTTP response: " + std::string(failure->description));
    }
    // `received` is everything the stream gave, so no more bytes can come to complete the head.
    if (std::holds_alternative<http::NeedMoreBytes>(parsed)) return error("incomplete HTTP response headers");
    const auto& head = std::get<http::ResponseHead>(parsed);
    const std::string_view body = received.substr(head.length);
    // Over SOCKS a stream that Tor cuts short ends like a normal close; only the length tells.
    if (const auto declared = declared_body_length(head, head_request); declared && body.size() < *declared) {
        // With Content-Length 10, a body of 9 bytes fails here, while 10 or 12 pass and are
        // returned in full. A head that fixes no length skips the check.
        return error("read failed: response truncated");
    }
    return TorResponse{.status = head.status, .body = text::utf8_lossy(body)};
}

asio::awaitable<Result<TorResponse>> onion_request(TorSettingsSource settings, std::string method, std::string url,
                                                   std::optional<std::string> body) {
    auto request = prepare_request(method, url, body);
    if (!request) co_return error(request.error());
    // Named, not temporaries: GCC 12 destroys some temporaries of a co_await expression twice.
    tor_layer::NoticeSink notice = log_tor_notice;
    auto shared = co_await client(settings, notice);
    if (!shared) co_return error(shared.error());
    // `shared` and `*request` live in this coroutine's frame until exchange has finished, so the
    // references to them hold across its suspensions.
    const auto& tor_client = **shared;
    auto open_stream = [&tor_client](const std::string& host, std::uint16_t port) {
        return tor_client->open_stream(host, port);
    };
    co_return co_await exchange(*request, open_stream);
}

}  // namespace hushbox::tor
