/*
 * Splits an address at its first '@', holds the left part to the length and character rules and
 * compares the rest with the mail domain byte for byte.
 */
#include "services/common/directory_address.hpp"

#include <string>

namespace hushbox::services {
namespace {

constexpr std::size_t kMinLocalPart = 3;
constexpr std::size_t kMaxLocalPart = 63;

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_local_part(std::string_view local) {
    if (local.size() < kMinLocalPart || local.size() > kMaxLocalPart) return false;
    // front() and back() need a non-empty view, which the length check above ensures.
    if (!is_letter_or_digit(local.front()) || !is_letter_or_digit(local.back())) return false;
    for (char c : local) {
        if (!is_letter_or_digit(c) && c != '.' && c != '-') return false;
    }
    return true;
}

}  // namespace

Result<void> check_address(std::string_view address, std::string_view mail_domain) {
    const auto at = address.find('@');
    // npos must be ruled out first: npos + 1 wraps to 0, which would compare the whole address.
    if (at == std::string_view::npos || !is_local_part(address.substr(0, at)) || address.substr(at + 1) != mail_domain) {
        return error("address must be a local part of 3 to 63 characters from a-z, 0-9, '.' and '-', "
                     "starting and ending with a letter or digit, then '@" +
                     std::string(mail_domain) + "'");
    }
    return {};
}

}  // namespace hushbox::services
