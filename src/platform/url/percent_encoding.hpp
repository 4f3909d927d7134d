#pragma once
// Percent-encode sets of the URL Standard, applied byte by byte to UTF-8 text.
#include <string>
#include <string_view>

namespace hushbox::url {

enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(unsigned char byte, EncodeSet set);
void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);
std::string percent_decode(std::string_view bytes);

}  // namespace hushbox::url
