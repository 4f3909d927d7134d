#include "services/relay/core/owner_proof.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "services/common/bytes.hpp"
#include "services/common/pow.hpp"

namespace hushbox::services {
namespace {

constexpr char kKeyInfo[] = "hushbox relay owner v1";

struct OwnerFields {
    nlohmann::json body;
    std::string token;
    std::string public_key;
    std::string relay_key;
    std::string mac;
};

const std::string* string_member(const nlohmann::json& body, const char* name) {
    auto found = body.find(name);
    return found != body.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

X25519Key key_of(const std::string& hex) {
    X25519Key key{};
    const std::string bytes = from_lower_hex(hex);
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

std::variant<OwnerFields, OwnerRefusal> read_fields(const std::string& body_text) {
    auto body = nlohmann::json::parse(body_text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return OwnerRefusal{400, "body is not a JSON object"};
    OwnerFields fields;
    const struct {
        const char* name;
        std::string* out;
    } members[] = {{"token", &fields.token}, {"publicKey", &fields.public_key}, {"relayKey", &fields.relay_key},
                   {"mac", &fields.mac}};
    for (const auto& member : members) {
        const std::string* text = string_member(body, member.name);
        if (text == nullptr || !is_lower_hex(*text, 64)) {
            return OwnerRefusal{400, std::string(member.name) + " must be 64 lower-case hexadecimal digits"};
        }
        *member.out = *text;
    }
    fields.body = std::move(body);
    return fields;
}

// The proof of an owner message; nothing about the mailbox is looked at before it passes.
std::optional<OwnerRefusal> check_proof(const OwnerFields& fields, const std::string& message, RelayKeys& keys) {
    if (to_hex(sha256(from_lower_hex(fields.public_key))) != fields.token) {
        return OwnerRefusal{403, "token is not the SHA-256 of publicKey"};
    }
    auto relay_private = keys.private_for(fields.relay_key);
    if (!relay_private) {
        std::fprintf(stderr, "relay: challenge keys could not be read: %s\n", relay_private.error().c_str());
        return OwnerRefusal{503, "owner proof could not be checked; try again"};
    }
    if (!*relay_private) return OwnerRefusal{403, "relayKey has expired; fetch a new challenge", true};
    auto secret = x25519_shared_secret(**relay_private, key_of(fields.public_key));
    const std::string expected = secret ? from_lower_hex(owner_mac(*secret, message)) : std::string();
    const std::string given = from_lower_hex(fields.mac);
    if (expected.size() != given.size() || CRYPTO_memcmp(expected.data(), given.data(), given.size()) != 0) {
        return OwnerRefusal{403, "owner proof does not verify"};
    }
    return std::nullopt;
}

std::string owner_message(const char* verb, const OwnerFields& fields, const std::string& last) {
    return std::string(verb) + "\n" + fields.token + "\n" + fields.relay_key + "\n" + last;
}

}  // namespace

std::string owner_mac(const X25519Key& shared_secret, const std::string& message) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr,
                                                                      EVP_KDF_CTX_free);
    char digest_name[] = "SHA256";
    std::string info = kKeyInfo;
    X25519Key ikm = shared_secret;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), ikm.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::array<unsigned char, 32> key{};
    if (!context || EVP_KDF_derive(context.get(), key.data(), key.size(), params) != 1) return {};
    std::array<unsigned char, 32> mac{};
    unsigned int mac_length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
             message.size(), mac.data(), &mac_length) == nullptr) {
        return {};
    }
    return to_hex(std::string_view(reinterpret_cast<const char*>(mac.data()), mac_length));
}

std::variant<OwnerPoll, OwnerRefusal> check_owner_poll(const std::string& body, RelayKeys& keys) {
    auto read = read_fields(body);
    if (auto* refusal = std::get_if<OwnerRefusal>(&read)) return *refusal;
    const auto& fields = std::get<OwnerFields>(read);
    const std::string* after_text = string_member(fields.body, "after");
    const OwnerRefusal bad_after{400, "after must be empty or the next text of a previous page"};
    if (after_text == nullptr) return bad_after;
    OwnerPoll poll{fields.token, 0};
    if (!after_text->empty()) {
        if (!is_counter_text(*after_text)) return bad_after;
        const char* end = after_text->data() + after_text->size();
        auto [stop, failure] = std::from_chars(after_text->data(), end, poll.after);
        if (failure != std::errc() || stop != end) return bad_after;
    }
    if (auto refused = check_proof(fields, owner_message("poll", fields, *after_text), keys)) return *refused;
    return poll;
}

std::variant<OwnerDeletion, OwnerRefusal> check_owner_deletion(const std::string& body, RelayKeys& keys) {
    auto read = read_fields(body);
    if (auto* refusal = std::get_if<OwnerRefusal>(&read)) return *refusal;
    const auto& fields = std::get<OwnerFields>(read);
    const OwnerRefusal bad_digests{400, "digests must be an array of 64 lower-case hexadecimal digits each"};
    auto digests = fields.body.find("digests");
    if (digests == fields.body.end() || !digests->is_array()) return bad_digests;
    OwnerDeletion deletion{fields.token, {}};
    std::string joined;
    for (const auto& digest : *digests) {
        if (!digest.is_string() || !is_lower_hex(digest.get_ref<const std::string&>(), 64)) return bad_digests;
        const auto& text = digest.get_ref<const std::string&>();
        joined += (joined.empty() ? "" : ",") + text;
        deletion.digests.push_back(from_lower_hex(text));
    }
    if (auto refused = check_proof(fields, owner_message("delete", fields, joined), keys)) return *refused;
    return deletion;
}

}  // namespace hushbox::services
