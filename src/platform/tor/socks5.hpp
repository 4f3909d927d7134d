#pragma once
// SOCKS5 (RFC 1928) messages for a CONNECT by host name, as tor's SocksPort expects them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace hushbox::tor_layer::socks5 {

// Offers only "no authentication".
std::string greeting();

// Checks the server's method choice (two bytes).
Result<void> check_method_reply(std::span<const std::uint8_t, 2> reply);

// CONNECT with the host as a domain name (address type 3), so the name is resolved inside
// Tor and never by this machine.
Result<std::string> connect_request(std::string_view host, std::uint16_t port);

// The first five bytes of a CONNECT reply fix its length; answers the length of the whole
// reply, or the failure it reports.
inline constexpr std::size_t reply_prefix_length = 5;
Result<std::size_t> connect_reply_length(std::span<const std::uint8_t, reply_prefix_length> prefix);

// One line of text for a reply code, tor's onion-service codes included.
std::string describe_reply_code(std::uint8_t code);

}  // namespace hushbox::tor_layer::socks5
