// Any bytes, with or without a base, give a URL or a failure; a URL's href parses to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocols/url/url.hpp"

namespace {

void check_round_trip(const hushbox::url::Url& url) {
    const auto again = hushbox::url::parse(url.href());
    if (!again || again->href() != url.href()) __builtin_trap();
    // Every accessor must be safe to call on whatever came out.
    const std::size_t total = url.protocol().size() + url.username().size() + url.password().size() +
                              url.host().size() + url.port().size() + url.pathname().size() +
                              url.search().size() + url.hash().size() + url.origin().size();
    if (total == 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto url = hushbox::url::parse(input)) check_round_trip(url.value());

    // Half of the inputs also resolve against the text after their first NUL.
    const std::size_t split = input.find('\0');
    if (split == std::string_view::npos) return 0;
    const auto base = hushbox::url::parse(input.substr(split + 1));
    if (!base) return 0;
    if (const auto url = hushbox::url::parse(input.substr(0, split), &base.value())) check_round_trip(url.value());
    return 0;
}
