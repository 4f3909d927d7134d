#pragma once
// The URL Standard's host parser; the result is the host in serialised form.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace hushbox::url {

// Appends the serialised host to `out`; `opaque` is true for URLs whose scheme is not special.
// On failure `out` may hold part of the host.
Result<void> append_host(std::string& out, std::string_view input, bool opaque);

}  // namespace hushbox::url
