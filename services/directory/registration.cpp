/*
 * Checks a registration's address and JSON members and turns it into the bytes and hash that stand
 * for it in the log. check_address and parse_registration are separate steps: the parser takes the
 * address as given, so the caller has to check it. canonical_leaf relies on both having passed,
 * and leaf_hash is computed over its text.
 */
#include "services/directory/registration.hpp"

namespace hushbox::services {
namespace {

constexpr std::size_t kMinLocalPart = 3;
constexpr std::size_t kMaxLocalPart = 63;
// Epochs stay exact in the front end's numbers.
constexpr std::uint64_t kMaxEpoch = (std::uint64_t{1} << 53) - 1;

bool is_letter_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_local_part(std::string_view local) {
    if (local.size() < kMinLocalPart || local.size() > kMaxLocalPart) return false;
    // The length test above guarantees at least three characters, so front and back exist.
    if (!is_letter_or_digit(local.front()) || !is_letter_or_digit(local.back())) return false;
    for (char c : local) {
        if (!is_letter_or_digit(c) && c != '.' && c != '-') return false;
    }
    return true;
}

Result<std::string> key_member(const nlohmann::json& body, const char* name) {
    auto found = body.find(name);
    // The type test must come before get_ref, which throws on a value that is not a string.
    if (found == body.end() || !found->is_string() || !is_lower_hex(found->get_ref<const std::string&>(), 64)) {
        return error(std::string(name) + " must be 64 lower-case hexadecimal digits");
    }
    return found->get<std::string>();
}

}  // namespace

Result<void> check_address(std::string_view address, std::string_view mail_domain) {
    const auto at = address.find('@');
    if (at == std::string_view::npos || !is_local_part(address.substr(0, at)) || address.substr(at + 1) != mail_domain) {
        return error("address must be a local part of 3 to 63 characters from a-z, 0-9, '.' and '-', "
                     "starting and ending with a letter or digit, then '@" +
                     std::string(mail_domain) + "'");
    }
    return {};
}

Result<Registration> parse_registration(std::string address, const nlohmann::json& body) {
    Registration registration;
    registration.address = std::move(address);
    auto signing = key_member(body, "signingPublicKey");
    if (!signing) return error(signing.error());
    auto ratchet = key_member(body, "ratchetPublicKey");
    if (!ratchet) return error(ratchet.error());
    registration.signing_public_key = std::move(*signing);
    registration.ratchet_public_key = std::move(*ratchet);
    auto epoch = body.find("ratchetEpoch");
    // 5.0 is a floating-point number in JSON terms and is refused, as is -1. The unsigned test
    // comes first so that a value above the signed range is not converted to a signed one.
    const bool whole = epoch != body.end() && epoch->is_number_integer() &&
                       (epoch->is_number_unsigned() || epoch->get<std::int64_t>() >= 0);
    if (!whole || epoch->get<std::uint64_t>() > kMaxEpoch) {
        return error("ratchetEpoch must be a whole number from 0 to 9007199254740991");
    }
    registration.ratchet_epoch = epoch->get<std::uint64_t>();
    return registration;
}

// Built by hand so that member order and spacing are fixed: any change alters every leaf hash.
// Nothing is escaped, which holds only because checked addresses and hexadecimal keys contain no
// quotes or backslashes.
std::string canonical_leaf(const Registration& registration) {
    return R"({"address":")" + registration.address + R"(","signingPublicKey":")" + registration.signing_public_key +
           R"(","ratchetPublicKey":")" + registration.ratchet_public_key +
           R"(","ratchetEpoch":)" + std::to_string(registration.ratchet_epoch) + "}";
}

// The 0x00 prefix is RFC 9162's mark for a leaf; interior nodes use 0x01, so one cannot pass for
// the other.
Digest leaf_hash(const Registration& registration) { return sha256_prefixed(0x00, canonical_leaf(registration)); }

}  // namespace hushbox::services
