/*
 * Turns the JSON body of an owner's poll or deletion into a checked request or a refusal. A single
 * request passes through read_single, then read_after or read_digests, then check_single_proof;
 * form comes first because the last line of the MAC's message is built from the members read
 * there. A batch passes through check_batch, which reads the form of each entry, looks the relay
 * key up once and then tests each mailbox's proof separately. Both paths use the same helpers and
 * message layout, so a mailbox's proof is identical alone or in a batch.
 */
#include "services/relay/core/owner_proof.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>

#include "services/common/bytes.hpp"
#include "services/common/pow.hpp"

namespace hushbox::services {
namespace {

constexpr char kKeyInfo[] = "hushbox relay owner v1";

struct HexMember {
    const char* name;
    std::string* out;
};

// Gives null both for a missing member and for one that is not a string. The pointer leads into
// `body`, so it is valid only while that object lives unchanged.
const std::string* string_member(const nlohmann::json& body, const char* name) {
    auto found = body.find(name);
    return found != body.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Needs text that read_hex_members has accepted: 64 digits make exactly the 32 bytes the array
// holds, and the copy itself checks no length.
X25519Key key_of(const std::string& hex) {
    X25519Key key{};
    const std::string bytes = from_lower_hex(hex);
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// Stops at the first bad member, so the order of the list decides which name the owner is told.
// Members before it have already been written to their `out`.
std::optional<OwnerRefusal> read_hex_members(const nlohmann::json& object, std::initializer_list<HexMember> members) {
    for (const auto& member : members) {
        const std::string* text = string_member(object, member.name);
        if (text == nullptr || !is_lower_hex(*text, 64)) {
            return OwnerRefusal{400, std::string(member.name) + " must be 64 lower-case hexadecimal digits"};
        }
        *member.out = *text;
    }
    return std::nullopt;
}

// `after` of a poll: the last line of its message is the text as sent.
std::variant<OwnerPoll, OwnerRefusal> read_after(const nlohmann::json& object, const std::string& token) {
    const std::string* after_text = string_member(object, "after");
    const OwnerRefusal bad_after{400, "after must be empty or the next text of a previous page"};
    if (after_text == nullptr) return bad_after;
    OwnerPoll poll;
    poll.token = token;
    poll.after_text = *after_text;
    // Empty text leaves `after` at 0, the start of the mailbox. Otherwise the whole text must be
    // one number that fits 64 signed bits: 9223372036854775808 is one too large and from_chars
    // reports it as out of range.
    if (!after_text->empty()) {
        if (!is_counter_text(*after_text)) return bad_after;
        const char* end = after_text->data() + after_text->size();
        auto [stop, failure] = std::from_chars(after_text->data(), end, poll.after);
        if (failure != std::errc() || stop != end) return bad_after;
    }
    return poll;
}

// `digests` of a deletion, and the last line of its message: the digests joined by ",".
std::variant<MailboxDeletion, OwnerRefusal> read_digests(const nlohmann::json& object, const std::string& token,
                                                         std::string& joined) {
    const OwnerRefusal bad_digests{400, "digests must be an array of 64 lower-case hexadecimal digits each"};
    auto digests = object.find("digests");
    if (digests == object.end() || !digests->is_array()) return bad_digests;
    // An empty array is accepted and leaves `joined` empty. Order and repeats are kept as sent,
    // since the MAC covers them.
    MailboxDeletion deletion{token, {}};
    for (const auto& digest : *digests) {
        // The type test must come first, because get_ref throws on a value that is not a string.
        if (!digest.is_string() || !is_lower_hex(digest.get_ref<const std::string&>(), 64)) return bad_digests;
        const auto& text = digest.get_ref<const std::string&>();
        // `joined` must arrive empty, or its old text would become part of the message. Two
        // digests give 64 + 1 + 64 = 129 characters.
        joined += (joined.empty() ? "" : ",") + text;
        deletion.digests.push_back(from_lower_hex(text));
    }
    return deletion;
}

// Hashes the 32 raw key bytes, not their hex text. This ties the mailbox to the key: without it, a
// valid MAC under any key pair would open any token.
bool token_matches(const std::string& token, const std::string& public_key) {
    return to_hex(sha256(from_lower_hex(public_key))) == token;
}

// The private half of a challenge key the relay still accepts.
std::variant<X25519Key, OwnerRefusal> relay_private_key(const std::string& relay_key, RelayKeys& keys) {
    // Two layers of answer: the outer result fails when the keys could not be read, which is worth
    // a retry (503); the inner optional is empty when the key is not among those accepted (403). A
    // relayKey that was never issued gets the same answer as an expired one.
    auto relay_private = keys.private_for(relay_key);
    if (!relay_private) {
        std::fprintf(stderr, "relay: challenge keys could not be read: %s\n", relay_private.error().c_str());
        return OwnerRefusal{503, "owner proof could not be checked; try again"};
    }
    if (!*relay_private) return OwnerRefusal{403, "relayKey has expired; fetch a new challenge", true};
    return **relay_private;
}

bool mac_verifies(const X25519Key& relay_private, const std::string& public_key, const std::string& message,
                  const std::string& mac) {
    // When no secret can be agreed, `expected` stays empty and cannot match the 32 bytes of a MAC
    // whose form was checked, so the proof fails without an error of its own.
    auto secret = x25519_shared_secret(relay_private, key_of(public_key));
    const std::string expected = secret ? from_lower_hex(owner_mac(*secret, message)) : std::string();
    const std::string given = from_lower_hex(mac);
    // Sizes are compared first to keep the comparison within both buffers; CRYPTO_memcmp then
    // takes the same time wherever the bytes differ.
    return expected.size() == given.size() && CRYPTO_memcmp(expected.data(), given.data(), given.size()) == 0;
}

const OwnerRefusal kTokenMismatch{403, "token is not the SHA-256 of publicKey"};
const OwnerRefusal kProofFails{403, "owner proof does not verify"};

// Four lines without a final newline. The verb keeps a poll's proof from serving as a deletion's,
// and the relay key limits it to that key's life. For a first poll `last` is empty, so the message
// ends right after the third newline.
std::string owner_message(const char* verb, const std::string& token, const std::string& relay_key,
                          const std::string& last) {
    return std::string(verb) + "\n" + token + "\n" + relay_key + "\n" + last;
}

// The parsed body is kept beside the common members because `after` or `digests` is read from it
// later.
struct SingleRequest {
    nlohmann::json body;
    std::string token;
    std::string public_key;
    std::string relay_key;
    std::string mac;
};

std::variant<SingleRequest, OwnerRefusal> read_single(const std::string& body_text) {
    // The false argument makes a syntax error come back as a discarded value instead of an
    // exception.
    auto body = nlohmann::json::parse(body_text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return OwnerRefusal{400, "body is not a JSON object"};
    SingleRequest request;
    if (auto refused = read_hex_members(body, {{"token", &request.token},
                                               {"publicKey", &request.public_key},
                                               {"relayKey", &request.relay_key},
                                               {"mac", &request.mac}})) {
        return *refused;
    }
    request.body = std::move(body);
    return request;
}

// The proof of a single request; nothing about the mailbox is looked at before it passes.
std::optional<OwnerRefusal> check_single_proof(const SingleRequest& request, const char* verb, const std::string& last,
                                               RelayKeys& keys) {
    // The token test needs no key lookup and no key agreement, so a mismatched request ends here
    // cheaply.
    if (!token_matches(request.token, request.public_key)) return kTokenMismatch;
    auto relay_private = relay_private_key(request.relay_key, keys);
    if (auto* refusal = std::get_if<OwnerRefusal>(&relay_private)) return *refusal;
    const std::string message = owner_message(verb, request.token, request.relay_key, last);
    if (!mac_verifies(std::get<X25519Key>(relay_private), request.public_key, message, request.mac)) return kProofFails;
    return std::nullopt;
}

// A batch's form and relayKey decide for the whole request; then each mailbox's proof for its
// own entry. `read_request(entry, token, last)` reads an entry's own members and the last line
// of its message.
template <typename Request, typename ReadRequest>
std::variant<std::vector<BatchEntry<Request>>, OwnerRefusal> check_batch(const std::string& body_text,
                                                                         const char* verb, RelayKeys& keys,
                                                                         ReadRequest read_request) {
    auto body = nlohmann::json::parse(body_text, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return OwnerRefusal{400, "body is not a JSON object"};
    std::string relay_key;
    if (auto refused = read_hex_members(body, {{"relayKey", &relay_key}})) return *refused;
    auto mailboxes = body.find("mailboxes");
    if (mailboxes == body.end() || !mailboxes->is_array() || mailboxes->empty() ||
        mailboxes->size() > kMaxBatchMailboxes) {
        return OwnerRefusal{400, "mailboxes must be an array of 1 to " + std::to_string(kMaxBatchMailboxes) +
                                     " mailboxes"};
    }
    // What the second pass needs from an entry, kept until the form of the whole batch has passed.
    struct Read {
        std::string public_key;
        std::string mac;
        std::string last;
        Request request;
    };
    std::vector<Read> reads;
    std::unordered_set<std::string> tokens;
    // First pass, form only: one malformed entry refuses the whole batch before any key is looked
    // up or proof computed.
    for (const auto& entry : *mailboxes) {
        if (!entry.is_object()) return OwnerRefusal{400, "each mailbox must be a JSON object"};
        std::string token;
        // Fresh for each entry, so `last` is empty when read_digests starts appending to it.
        Read read;
        if (auto refused = read_hex_members(entry, {{"token", &token}, {"publicKey", &read.public_key},
                                                    {"mac", &read.mac}})) {
            return *refused;
        }
        // The reader must put the token into the request it returns, since the second pass takes
        // it from there.
        auto request = read_request(entry, token, read.last);
        if (auto* refusal = std::get_if<OwnerRefusal>(&request)) return *refusal;
        // MailboxStore::remove requires distinct tokens, and a repeat would also give two entries
        // for one mailbox.
        if (!tokens.insert(token).second) return OwnerRefusal{400, "mailboxes must not name a token twice"};
        read.request = std::move(std::get<Request>(request));
        reads.push_back(std::move(read));
    }
    // One lookup serves all entries, so they are judged against the same key even if a period ends
    // meanwhile.
    auto relay_private = relay_private_key(relay_key, keys);
    if (auto* refusal = std::get_if<OwnerRefusal>(&relay_private)) return *refusal;
    std::vector<BatchEntry<Request>> entries;
    for (Read& read : reads) {
        // A copy, because the request holding the token is moved into the entry below. Each branch
        // adds exactly one entry, which keeps the results in request order.
        const std::string token = read.request.token;
        if (!token_matches(token, read.public_key)) {
            entries.push_back({token, kTokenMismatch});
        } else if (!mac_verifies(std::get<X25519Key>(relay_private), read.public_key,
                                 owner_message(verb, token, relay_key, read.last), read.mac)) {
            entries.push_back({token, kProofFails});
        } else {
            entries.push_back({token, std::move(read.request)});
        }
    }
    return entries;
}

}  // namespace

// Derives a 32-byte MAC key from the shared secret, then authenticates the message with it. Any
// OpenSSL failure gives an empty string instead of 64 digits.
std::string owner_mac(const X25519Key& shared_secret, const std::string& message) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr,
                                                                      EVP_KDF_CTX_free);
    // The parameters hold pointers, not copies, and take them as non-const, hence these local
    // buffers, which must live until EVP_KDF_derive returns. No salt is passed, and length 0 tells
    // OpenSSL to measure the digest name itself.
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
    auto read = read_single(body);
    if (auto* refusal = std::get_if<OwnerRefusal>(&read)) return *refusal;
    const auto& request = std::get<SingleRequest>(read);
    // Read before the proof is checked, because the proof covers after_text; the poll is returned
    // only once that proof has passed.
    auto poll = read_after(request.body, request.token);
    if (auto* refusal = std::get_if<OwnerRefusal>(&poll)) return *refusal;
    if (auto refused = check_single_proof(request, "poll", std::get<OwnerPoll>(poll).after_text, keys)) return *refused;
    return poll;
}

std::variant<MailboxDeletion, OwnerRefusal> check_owner_deletion(const std::string& body, RelayKeys& keys) {
    auto read = read_single(body);
    if (auto* refusal = std::get_if<OwnerRefusal>(&read)) return *refusal;
    const auto& request = std::get<SingleRequest>(read);
    std::string joined;
    // Fills `joined`, which the proof below needs as its last line.
    auto deletion = read_digests(request.body, request.token, joined);
    if (auto* refusal = std::get_if<OwnerRefusal>(&deletion)) return *refusal;
    if (auto refused = check_single_proof(request, "delete", joined, keys)) return *refused;
    return deletion;
}

std::variant<std::vector<BatchEntry<OwnerPoll>>, OwnerRefusal> check_owner_poll_batch(const std::string& body,
                                                                                        RelayKeys& keys) {
    return check_batch<OwnerPoll>(body, "poll", keys,
                                  [](const nlohmann::json& entry, const std::string& token, std::string& last) {
                                      // read_after has no parameter for the message's last line,
                                      // so this wrapper copies it out of a poll that was read
                                      // well.
                                      auto poll = read_after(entry, token);
                                      if (auto* checked = std::get_if<OwnerPoll>(&poll)) last = checked->after_text;
                                      return poll;
                                  });
}

std::variant<std::vector<BatchEntry<MailboxDeletion>>, OwnerRefusal> check_owner_deletion_batch(
    const std::string& body, RelayKeys& keys) {
    // read_digests fits as it is: its third parameter already receives the last line.
    return check_batch<MailboxDeletion>(body, "delete", keys, read_digests);
}

}  // namespace hushbox::services
