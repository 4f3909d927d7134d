// Any text the page sends as base64 decodes within the limit or is refused; what decodes is the
// one canonical text of its bytes, and any bytes encode to a text that decodes back to them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first byte, when there is one, sets the limit: small limits meet the bound often.
    const std::size_t limit = size == 0 ? 0 : data[0];
    if (const auto decoded = hushbox::text::base64_decode(input, limit)) {
        if (decoded->size() > limit) __builtin_trap();
        if (hushbox::text::base64_encode(decoded.value()) != input) __builtin_trap();
    }
    const auto again = hushbox::text::base64_decode(hushbox::text::base64_encode(input), size);
    if (!again || again.value() != input) __builtin_trap();
    return 0;
}
