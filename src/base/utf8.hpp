#pragma once
#include <string>
#include <string_view>

namespace hushbox::text {

// Valid UTF-8 in, the same bytes out; each maximal invalid subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace hushbox::text
