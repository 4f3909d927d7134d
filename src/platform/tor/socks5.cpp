/*
 * Builds and checks the byte messages of a SOCKS5 CONNECT and leaves the sending and receiving to
 * the caller. The order is greeting(), check_method_reply() on the two-byte answer,
 * connect_request(), then connect_reply_length() on the start of the last answer to learn how many
 * bytes belong to it. Failures come back as text.
 */
#include "platform/tor/socks5.hpp"

#include <cstdio>

namespace hushbox::tor_layer::socks5 {
namespace {

constexpr std::uint8_t version = 0x05;
constexpr std::uint8_t no_authentication = 0x00;
constexpr std::uint8_t command_connect = 0x01;
constexpr std::uint8_t address_ipv4 = 0x01;
constexpr std::uint8_t address_domain = 0x03;
constexpr std::uint8_t address_ipv6 = 0x04;
constexpr std::size_t max_domain_length = 255;

}  // namespace

// Version, number of methods, method: the bytes 05 01 00. The braces make a string of three
// characters, so the zero byte is kept.
std::string greeting() { return {char(version), char(1), char(no_authentication)}; }

Result<void> check_method_reply(std::span<const std::uint8_t, 2> reply) {
    if (reply[0] != version) return error("the SOCKS proxy answered with an unexpected protocol version");
    if (reply[1] != no_authentication) return error("the SOCKS proxy refused every offered authentication method");
    return {};
}

Result<std::string> connect_request(std::string_view host, std::uint16_t port) {
    if (host.empty()) return error("empty host name");
    // The length travels in one byte; 256 would wrap to 0.
    if (host.size() > max_domain_length) return error("host name longer than 255 bytes");
    std::string request{char(version), char(command_connect), char(0), char(address_domain), char(host.size())};
    request.append(host);
    // High byte first: port 443 is 0x01BB and goes out as 01 BB.
    request.push_back(char(port >> 8));
    request.push_back(char(port & 0xFF));
    return request;
}

Result<std::size_t> connect_reply_length(std::span<const std::uint8_t, reply_prefix_length> prefix) {
    if (prefix[0] != version) return error("the SOCKS proxy answered with an unexpected protocol version");
    // Tested before the address type, so a refusal is reported by its code whatever address
    // follows.
    if (prefix[1] != 0) return error(describe_reply_code(prefix[1]));
    constexpr std::size_t fixed = 4 + 2;  // VER REP RSV ATYP, then the port
    switch (prefix[3]) {
        case address_ipv4: return fixed + 4;
        // A domain starts with its own length byte, which is prefix[4]: a 9-byte name gives 6 + 1
        // + 9 = 16. For the IP types that byte already belongs to the address, and the totals are
        // 10 and 22.
        case address_domain: return fixed + 1 + prefix[4];
        case address_ipv6: return fixed + 16;
        default: return error("the SOCKS proxy answered with an unknown address type");
    }
}

std::string describe_reply_code(std::uint8_t code) {
    switch (code) {
        case 0x00: return "succeeded";
        case 0x01: return "general SOCKS server failure";
        case 0x02: return "connection not allowed by ruleset";
        case 0x03: return "network unreachable";
        case 0x04: return "host unreachable";
        case 0x05: return "connection refused";
        case 0x06: return "TTL expired";
        case 0x07: return "command not supported";
        case 0x08: return "address type not supported";
        case 0xF0: return "onion service descriptor can not be found";
        case 0xF1: return "onion service descriptor is invalid";
        case 0xF2: return "onion service introduction failed";
        case 0xF3: return "onion service rendezvous failed";
        case 0xF4: return "onion service missing client authorization";
        case 0xF5: return "onion service wrong client authorization";
        case 0xF6: return "onion service invalid address";
        case 0xF7: return "onion service introduction timed out";
        default: {
            char text[48];
            std::snprintf(text, sizeof text, "SOCKS failure with unknown reply code 0x%02X", code);
            return text;
        }
    }
}

}  // namespace hushbox::tor_layer::socks5
