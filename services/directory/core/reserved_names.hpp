#pragma once
// Local parts nobody may register: the names people trust to be the operators' own (admin,
// postmaster, support, the mail domain's own label, ...) plus those a deployment adds.
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace hushbox::services {

class ReservedNames {
public:
    // `added` is the option's text: names separated by commas, each from a-z, 0-9, '.' and
    // '-' in either case; empty adds none.
    static Result<ReservedNames> make(std::string_view mail_domain, std::string_view added);

    // Whether the local part of the address (the text before its first '@', or all of it)
    // is reserved, in any letter case: "Admin@" is refused as reserved rather than as
    // malformed, so the answer says what is really wrong.
    bool holds(std::string_view address) const;

private:
    std::set<std::string, std::less<>> names_;
};

}  // namespace hushbox::services
