// Any bytes give a head, a request for more bytes or an error, and a complete head is
// complete on exactly its own bytes. The first byte picks the header capacity (0-32).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "protocols/http/response_head.hpp"

using namespace hushbox::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::array<Header, 32> storage;
    const std::span<Header> capacity(storage.data(), data[0] % 33);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

    const HeadParse parse = parse_response_head(bytes, capacity);
    const auto* head = std::get_if<ResponseHead>(&parse);
    if (!head) return 0;
    if (head->length == 0 || head->length > bytes.size() || head->headers.size() > capacity.size()) __builtin_trap();
    for (const Header& header : head->headers) {
        if (header.name.empty() || header.name.data() < bytes.data() ||
            header.value.data() + header.value.size() > bytes.data() + head->length) {
            __builtin_trap();
        }
    }
    const HeadParse exact = parse_response_head(bytes.substr(0, head->length), capacity);
    const auto* same = std::get_if<ResponseHead>(&exact);
    if (!same || same->length != head->length || same->headers.size() != head->headers.size()) __builtin_trap();
    if (!std::holds_alternative<NeedMoreBytes>(parse_response_head(bytes.substr(0, head->length - 1), capacity))) {
        __builtin_trap();
    }
    return 0;
}
