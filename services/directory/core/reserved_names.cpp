/*
 * Builds a set of lower-case names once, from a fixed list, the mail domain's first label and the
 * deployment's option, and answers lookups by folding the asked name the same way. One bad name in
 * the option fails the whole construction.
 */
#include "services/directory/core/reserved_names.hpp"

#include <algorithm>

namespace hushbox::services {
namespace {

constexpr std::size_t kMaxName = 63;  // the longest local part

const char* const kAlwaysReserved[] = {"admin", "administrator", "postmaster", "abuse",   "security",
                                       "support", "root",        "hostmaster", "webmaster", "noreply",
                                       "no-reply", "help",       "info"};

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_name_text(std::string_view name) {
    if (name.empty() || name.size() > kMaxName) return false;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '-';
        if (!allowed) return false;
    }
    return true;
}

}  // namespace

Result<ReservedNames> ReservedNames::make(std::string_view mail_domain, std::string_view added) {
    ReservedNames reserved;
    for (const char* name : kAlwaysReserved) reserved.names_.emplace(name);
    // For "hush.example" this reserves "hush"; a domain without a dot is taken whole.
    reserved.names_.insert(lower_case(mail_domain.substr(0, mail_domain.find('.'))));
    // Every name between commas must be one: "a,,b" or a trailing comma is a mistake.
    for (std::size_t start = 0; !added.empty() && start <= added.size();) {
        // The last name ends at the text's end, which puts start one past it and stops the loop.
        // After a trailing comma start equals the size instead, so one more pass meets an empty
        // name and refuses it.
        const auto comma = std::min(added.find(',', start), added.size());
        const std::string_view name = added.substr(start, comma - start);
        if (!is_name_text(name)) {
            return error("--reserved-names must be names from a-z, 0-9, '.' and '-' separated by commas");
        }
        reserved.names_.insert(lower_case(name));
        start = comma + 1;
    }
    return reserved;
}

bool ReservedNames::holds(std::string_view address) const {
    const std::string_view local = address.substr(0, address.find('@'));
    // The length test comes first so that an overlong local part is never copied.
    return local.size() <= kMaxName && names_.contains(lower_case(local));
}

}  // namespace hushbox::services
