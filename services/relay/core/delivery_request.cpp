/*
 * Turns a request body into a Delivery or a refusal with its HTTP status. Checks run from cheap to
 * costly, token and nonce format, blob size, decoding, then proof of work, and the first failure
 * decides the answer.
 */
#include "services/relay/core/delivery_request.hpp"

#include <nlohmann/json.hpp>

#include "services/common/bytes.hpp"
#include "services/relay/core/delivery_pow.hpp"

namespace hushbox::services {
namespace {

// Null stands for both a missing member and one that is not a string. The pointer refers into body
// and is valid only while body lives.
const std::string* string_member(const nlohmann::json& body, const char* name) {
    auto found = body.find(name);
    return found != body.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

bool is_mailbox_token(const std::string& text) { return is_lower_hex(text, 64); }

std::variant<Delivery, DeliveryRefusal> check_delivery(const std::string& body_text, std::size_t max_blob_bytes,
                                                       const RequiredBits& required_bits) {
    // With exceptions turned off, malformed text yields a discarded value instead of a throw.
    auto body = nlohmann::json::parse(body_text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return DeliveryRefusal{400, "body is not a JSON object"};
    const std::string* token = string_member(body, "token");
    if (token == nullptr || !is_mailbox_token(*token)) {
        return DeliveryRefusal{400, "token must be 64 lower-case hexadecimal digits"};
    }
    const std::string* nonce = string_member(body, "nonce");
    if (nonce == nullptr || !is_counter_text(*nonce)) {
        return DeliveryRefusal{400, "nonce must be decimal digits without sign or leading zeros"};
    }
    const std::string* blob_text = string_member(body, "blob");
    if (blob_text == nullptr) return DeliveryRefusal{400, "blob must be non-empty standard Base64 text"};
    // The size is worked out from the text before anything is decoded: with a limit of 3 bytes,
    // eight unpadded characters mean 6 and give 413.
    if (blob_text->size() % 4 == 0 && base64_decoded_length(*blob_text) > max_blob_bytes) {
        return DeliveryRefusal{413, "blob is larger than " + std::to_string(max_blob_bytes) + " bytes"};
    }
    auto blob = from_base64(*blob_text);
    if (!blob || blob->empty()) return DeliveryRefusal{400, "blob must be non-empty standard Base64 text"};
    // The price depends on the decoded size, so it is asked for only now.
    const int bits = required_bits(blob->size());
    if (!meets_pow(*token, *blob, *nonce, bits)) {
        return DeliveryRefusal{422, "proof of work does not reach " + std::to_string(bits) + " leading zero bits", bits};
    }
    return Delivery{*token, std::move(*blob)};
}

}  // namespace hushbox::services
