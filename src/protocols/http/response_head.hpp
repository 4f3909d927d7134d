#pragma once
// HTTP/1.x response-head parser: reads a status line and header fields straight out of the
// received bytes, never copying them. The caller owns the header storage, so its size is the cap.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace hushbox::http {

struct Header {
    std::string_view name;
    std::string_view value;
};

struct ResponseHead {
    std::size_t length = 0;   // bytes up to and including the blank line that ends the head
    int minor_version = 0;    // 0 for HTTP/1.0, 1 for HTTP/1.1
    std::uint16_t status = 0;
    std::string_view reason;  // raw bytes; may be empty and may hold obs-text (0x80-0xFF)
    std::span<const Header> headers;
};

// The head does not end within the bytes given so far.
struct NeedMoreBytes {};

struct HeadError {
    std::string_view description;  // one of the fixed texts in response_head.cpp
};

using HeadParse = std::variant<ResponseHead, NeedMoreBytes, HeadError>;

// Header fields are written into `header_storage`; more fields than it holds is an error.
HeadParse parse_response_head(std::string_view bytes, std::span<Header> header_storage);

}  // namespace hushbox::http
