#pragma once
// How long a response's body says it is, so a stream that ended early is not taken for a whole answer.
#include <cstdint>
#include <optional>

#include "protocols/http/response_head.hpp"

namespace hushbox::tor {

// The body length fixed by the head (RFC 9112 section 6.3): 0 for an answer that has no body (to
// HEAD, or with status 1xx, 204 or 304); otherwise the one valid Content-Length. None when the head
// fixes no length: no Content-Length, a value that is not digits, values that disagree, or a
// Transfer-Encoding (which overrides Content-Length).
std::optional<std::uint64_t> declared_body_length(const http::ResponseHead& head, bool head_request);

}  // namespace hushbox::tor
