#pragma once
// The address form the directory logs: the one rule the directory and every auditor of its leaves apply.
#include <string_view>

#include "base/result.hpp"

namespace hushbox::services {

// A local part of 3 to 63 characters from a-z, 0-9, "." and "-", first and last a letter
// or digit, then "@" and exactly the mail domain. The error text is the directory's 400 answer.
Result<void> check_address(std::string_view address, std::string_view mail_domain);

}  // namespace hushbox::services
