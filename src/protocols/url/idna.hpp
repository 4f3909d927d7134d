#pragma once
// Domain to ASCII for a domain that is not all ASCII: UTS #46 ToASCII, done by ICU, with the
// URL Standard's settings (nontransitional, CheckBidi and CheckJoiners on; CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off). An all-ASCII domain never comes here: the
// Standard lower-cases it whatever ToASCII would say, so that hosts such as "xn--8i7caa"
// (Punycode that decodes to mapped characters) stay reachable.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace hushbox::url {

// `domain` is UTF-8 (ill-formed sequences count as U+FFFD, which is refused).
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace hushbox::url
