#pragma once
// IPv4 and IPv6 host forms of the URL Standard, parsed and serialised.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hushbox::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// True when the last dot-separated label is numeric, so the host must be read as IPv4.
bool ends_in_a_number(std::string_view domain);
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace hushbox::url
