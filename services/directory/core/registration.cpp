#include "services/directory/core/registration.hpp"

#include "services/common/pow.hpp"
#include "services/common/ed25519.hpp"
#include "services/common/public_keys.hpp"

namespace hushbox::services {
namespace {

// Epochs stay exact in the front end's numbers.
constexpr std::uint64_t kMaxEpoch = (std::uint64_t{1} << 53) - 1;

const std::string* hex_member(const nlohmann::json& body, const char* name, std::size_t digits) {
    auto found = body.find(name);
    if (found == body.end() || !found->is_string() || !is_lower_hex(found->get_ref<const std::string&>(), digits)) {
        return nullptr;
    }
    return &found->get_ref<const std::string&>();
}

RegistrationRefusal malformed(const std::string& text) { return {400, text}; }

}  // namespace

std::variant<Registration, RegistrationRefusal> check_registration(std::string address, const nlohmann::json& body,
                                                                   int bits) {
    Registration registration;
    registration.address = std::move(address);
    const std::string* signing = hex_member(body, "signingPublicKey", 64);
    if (signing == nullptr) return malformed("signingPublicKey must be 64 lower-case hexadecimal digits");
    const std::string* ratchet = hex_member(body, "ratchetPublicKey", 64);
    if (ratchet == nullptr) return malformed("ratchetPublicKey must be 64 lower-case hexadecimal digits");
    registration.signing_public_key = *signing;
    registration.ratchet_public_key = *ratchet;
    auto epoch = body.find("ratchetEpoch");
    const bool whole = epoch != body.end() && epoch->is_number_integer() &&
                       (epoch->is_number_unsigned() || epoch->get<std::int64_t>() >= 0);
    if (!whole || epoch->get<std::uint64_t>() > kMaxEpoch) {
        return malformed("ratchetEpoch must be a whole number from 0 to 9007199254740991");
    }
    registration.ratchet_epoch = epoch->get<std::uint64_t>();
    const std::string* signature = hex_member(body, "signature", 128);
    if (signature == nullptr) return malformed("signature must be 128 lower-case hexadecimal digits");
    auto nonce = body.find("nonce");
    if (nonce == body.end() || !nonce->is_string() || !is_counter_text(nonce->get_ref<const std::string&>())) {
        return malformed("nonce must be decimal digits without sign or leading zeros");
    }

    const std::string signing_key = from_lower_hex(*signing);
    if (!decodes_as_ed25519_point(signing_key)) return malformed("signingPublicKey is not an Ed25519 point");
    if (is_small_order_ed25519(signing_key)) return malformed("signingPublicKey is a point of small order");
    if (is_low_order_x25519(from_lower_hex(*ratchet))) return malformed("ratchetPublicKey is an X25519 key of low order");
    if (!verify_ed25519(signing_key, canonical_leaf(registration), from_lower_hex(*signature))) {
        return malformed("signature is not signingPublicKey's signature of the entry");
    }
    if (!meets_registration_pow(registration, nonce->get_ref<const std::string&>(), bits)) {
        return RegistrationRefusal{422, "proof of work does not reach " + std::to_string(bits) + " leading zero bits",
                                   bits};
    }
    return registration;
}

bool meets_registration_pow(const Registration& registration, std::string_view nonce, int bits) {
    std::string input(as_view(sha256(canonical_leaf(registration))));
    input.append(nonce);
    return leading_zero_bits(as_view(sha256(input))) >= bits;
}

std::string canonical_leaf(const Registration& registration) {
    return R"({"address":")" + registration.address + R"(","signingPublicKey":")" + registration.signing_public_key +
           R"(","ratchetPublicKey":")" + registration.ratchet_public_key +
           R"(","ratchetEpoch":)" + std::to_string(registration.ratchet_epoch) + "}";
}

Digest leaf_hash(const Registration& registration) { return sha256_prefixed(0x00, canonical_leaf(registration)); }

}  // namespace hushbox::services
