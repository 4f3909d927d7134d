#pragma once
// The failure descriptions of the URL parser; every failure of the standard maps to one of them.
namespace hushbox::url::errors {

inline constexpr char kEmptyHost[] = "empty host";
inline constexpr char kInvalidDomainName[] = "invalid international domain name";
inline constexpr char kInvalidPort[] = "invalid port number";
inline constexpr char kInvalidIpv4[] = "invalid IPv4 address";
inline constexpr char kInvalidIpv6[] = "invalid IPv6 address";
inline constexpr char kInvalidDomainCharacter[] = "invalid domain character";
inline constexpr char kRelativeWithoutBase[] = "relative URL without a base";
inline constexpr char kTooLong[] = "URLs more than 4 GB are not supported";
inline constexpr char kDomainTooLong[] = "international domain names more than 2 GB are not supported";
inline constexpr char kIdnaFailed[] = "international domain name processing failed: ";

}  // namespace hushbox::url::errors
