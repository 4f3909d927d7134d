#pragma once
// Domain to ASCII: UTS #46 processing with the URL Standard's settings, done by libidn2.
// Labels that are plain ASCII (and not "xn--") only get lower-cased. The others go to libidn2,
// which is stricter than those settings in three ways: it applies IDNA2008 validity (so
// symbols such as U+2603 are refused), it checks hyphens (leading, trailing, "--" at 3-4),
// and it refuses labels whose ASCII form passes 63 bytes. tests/data/url-idna-differences.json
// lists the conformance entries this changes.
#include <optional>
#include <string>
#include <string_view>

namespace hushbox::url {

// `domain` is UTF-8; nothing when processing fails or leaves nothing.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// An ASCII domain without such a label needs no processing beyond lower-casing.
bool has_ace_label(std::string_view lowercase_domain);

}  // namespace hushbox::url
