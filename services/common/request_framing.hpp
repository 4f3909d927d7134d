#pragma once
// Where one HTTP/1.1 request ends in the bytes received so far, so that a connection can be
// read whole before any worker is spent on it.
#include <cstddef>
#include <string_view>

namespace hushbox::services {

// The longest request head waited for; a longer one goes to the HTTP layer as it is, to be refused there.
inline constexpr std::size_t kMaxRequestHeadBytes = 64 * 1024;

struct RequestFraming {
    enum class State {
        Incomplete,  // more bytes are needed
        Complete,    // the first `length` bytes hold a whole request
        Unframed,    // malformed, oversized or ambiguous: the HTTP layer refuses it, then the connection closes
    };
    State state = State::Incomplete;
    std::size_t length = 0;
    bool head_complete = false;
    bool expects_continue = false;  // the head asks for "100 Continue" before its body is sent
};

// `max_body_bytes` bounds a declared body; a chunked body may carry as much again in chunk framing.
RequestFraming frame_request(std::string_view received, std::size_t max_body_bytes);

}  // namespace hushbox::services
