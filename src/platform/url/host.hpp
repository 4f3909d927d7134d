#pragma once
// The URL Standard's host parser; the result is the host in serialised form.
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace hushbox::url {

// `opaque` is true for URLs whose scheme is not special.
Result<std::string> parse_host(std::string_view input, bool opaque);

}  // namespace hushbox::url
