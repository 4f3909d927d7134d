#pragma once
// Domain to ASCII: UTS #46 processing with the URL Standard's settings, done by libidn2.
#include <optional>
#include <string>
#include <string_view>

namespace hushbox::url {

// `domain` is UTF-8; nothing when processing fails or leaves nothing.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// An ASCII domain without such a label needs no processing beyond lower-casing.
bool has_ace_label(std::string_view lowercase_domain);

}  // namespace hushbox::url
