/*
 * Turns a request body into a leaf ready for the log, or into a refusal with status and text. The
 * cheap checks of form come first, then the assembled leaf is serialized and read back, and last
 * the proof of work is measured on the leaf that was read. The first failure decides the answer.
 */
#include "services/directory/core/registration.hpp"

#include "services/common/bytes.hpp"
#include "services/common/pow.hpp"

namespace hushbox::services {
namespace {

// Null covers a missing member, a wrong type and wrong digits alike. The pointer leads into the
// body, so it is good only while the body lives unchanged.
const std::string* hex_member(const nlohmann::json& body, const char* name, std::size_t digits) {
    auto found = body.find(name);
    if (found == body.end() || !found->is_string() || !is_lower_hex(found->get_ref<const std::string&>(), digits)) {
        return nullptr;
    }
    return &found->get_ref<const std::string&>();
}

RegistrationRefusal malformed(const std::string& text) { return {400, text}; }

}  // namespace

std::variant<DirectoryLeaf, RegistrationRefusal> check_registration(std::string address, const nlohmann::json& body,
                                                                   int bits, std::string_view mail_domain) {
    DirectoryLeaf registration;
    registration.address = std::move(address);
    const std::string* signing = hex_member(body, "signingPublicKey", 64);
    if (signing == nullptr) return malformed("signingPublicKey must be 64 lower-case hexadecimal digits");
    const std::string* ratchet = hex_member(body, "ratchetPublicKey", 64);
    if (ratchet == nullptr) return malformed("ratchetPublicKey must be 64 lower-case hexadecimal digits");
    registration.signing_public_key = *signing;
    registration.ratchet_public_key = *ratchet;
    auto epoch = body.find("ratchetEpoch");
    // A fraction such as 5.0 is not an integer here and is refused. Unsigned values skip the sign
    // test because reading a huge one as int64 could turn it negative.
    const bool whole = epoch != body.end() && epoch->is_number_integer() &&
                       (epoch->is_number_unsigned() || epoch->get<std::int64_t>() >= 0);
    if (!whole || epoch->get<std::uint64_t>() > kMaxRatchetEpoch) {
        return malformed("ratchetEpoch must be a whole number from 0 to 9007199254740991");
    }
    registration.ratchet_epoch = epoch->get<std::uint64_t>();
    const std::string* signature = hex_member(body, "signature", 128);
    if (signature == nullptr) return malformed("signature must be 128 lower-case hexadecimal digits");
    registration.signature = *signature;
    // Absence is the only way to say no: an explicit false is refused, so each meaning has one
    // spelling.
    if (auto day_keys = body.find("dayKeys"); day_keys != body.end()) {
        if (!day_keys->is_boolean() || !day_keys->get<bool>()) return malformed("dayKeys must be true when present");
        registration.day_keys = true;
    }
    auto nonce = body.find("nonce");
    if (nonce == body.end() || !nonce->is_string() || !is_counter_text(nonce->get_ref<const std::string&>())) {
        return malformed("nonce must be decimal digits without sign or leading zeros");
    }

    // The very reading a witness or client applies, so no leaf this accepts is refused by them.
    auto leaf = read_leaf(leaf_bytes(registration), mail_domain);
    // From here on the leaf that was read back counts, not the one assembled above: it is what the
    // work is checked against and what the caller receives.
    if (!leaf) return malformed(std::string(describe(leaf.error())));
    // This refusal carries the required bits, so a client can solve again at the current price.
    if (!meets_registration_pow(*leaf, nonce->get_ref<const std::string&>(), bits)) {
        return RegistrationRefusal{422, "proof of work does not reach " + std::to_string(bits) + " leading zero bits",
                                   bits};
    }
    return std::move(*leaf);
}

// Hashing the leaf first ties the nonce to this registration and keeps the input of each attempt
// short: a 32-byte digest followed by the nonce's text, not its numeric value. The digest is
// copied into the string before the temporary behind the view ends.
bool meets_registration_pow(const DirectoryLeaf& registration, std::string_view nonce, int bits) {
    std::string input(as_view(sha256(unsigned_leaf_bytes(registration))));
    input.append(nonce);
    return leading_zero_bits(as_view(sha256(input))) >= bits;
}

}  // namespace hushbox::services
