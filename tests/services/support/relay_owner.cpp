/*
 * Acts as a mailbox owner towards the relay: it derives a key pair and token from a seed, then
 * polls and deletes with a proof of holding the private key. For each proof the relay's challenge
 * key is agreed with the owner's key, the secret goes through HKDF, and the result keys an HMAC
 * over a line-based text of the request. The JSON body repeats the fields of that text, so both
 * must be built from the same values. Polling follows the relay's cursor from page to page under
 * one challenge key.
 */
#include "tests/services/support/relay_owner.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <chrono>
#include <memory>
#include <thread>

#include "services/common/bytes.hpp"
#include "tests/services/support/http_clients.hpp"

namespace hushbox::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Context = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

const unsigned char* bytes_of(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string x25519(const std::string& private_key, const std::string& peer_public) {
    Key own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes_of(private_key), private_key.size()), EVP_PKEY_free);
    Key peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes_of(peer_public), peer_public.size()), EVP_PKEY_free);
    Context context(EVP_PKEY_CTX_new(own.get(), nullptr), EVP_PKEY_CTX_free);
    std::string secret(32, '\0');
    // Passed in as the buffer's capacity; the derivation overwrites it with the length written.
    std::size_t length = secret.size();
    // A zero secret is for the relay to refuse; the client side just computes.
    EVP_PKEY_derive_init(context.get());
    EVP_PKEY_derive_set_peer(context.get(), peer.get());
    EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(secret.data()), &length);
    return secret;
}

// Sets no salt, which HKDF treats as a block of zeros, and leaves the mode at its default of
// extract and expand. The init call must come first, since the setters work on a context already
// prepared for derivation. The EXPECT checks record a failure but let the function go on to return
// its 32-byte buffer.
std::string hkdf_sha256(const std::string& ikm, const std::string& info) {
    Context context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), EVP_PKEY_CTX_free);
    std::string key(32, '\0');
    std::size_t length = key.size();
    EXPECT_EQ(EVP_PKEY_derive_init(context.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set1_hkdf_key(context.get(), bytes_of(ikm), static_cast<int>(ikm.size())), 1);
    EXPECT_EQ(EVP_PKEY_CTX_add1_hkdf_info(context.get(), bytes_of(info), static_cast<int>(info.size())), 1);
    EXPECT_EQ(EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(key.data()), &length), 1);
    return key;
}

}  // namespace

MailboxOwner owner_for(const std::string& seed) {
    MailboxOwner owner;
    // Hashing turns a seed of any length into the 32 bytes a private key needs. X25519 clamps the
    // scalar itself, so any digest will do.
    owner.private_key = std::string(services::as_view(services::sha256("owner " + seed)));
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes_of(owner.private_key), 32), EVP_PKEY_free);
    owner.public_key.resize(32);
    std::size_t length = 32;
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(owner.public_key.data()), &length);
    // The hash covers the 32 raw bytes of the public key, not their hex form.
    owner.token = services::to_hex(services::sha256(owner.public_key));
    return owner;
}

std::string fetch_relay_key(httplib::Client& client) {
    auto result = client.Get("/v1/relay/challenge");
    if (!result || result->status != 200) {
        // Recorded without leaving the test, so the caller still gets a string of 64 digits to
        // work with.
        ADD_FAILURE() << "no challenge";
        return std::string(64, '0');
    }
    return json_of(result).value("relayKey", std::string(64, '0'));
}

std::string next_relay_key(httplib::Client& client, const std::string& after) {
    // 500 tries with pauses of 20 ms add up to the ten seconds; the time the requests take comes
    // on top.
    for (int i = 0; i < 500; ++i) {
        const std::string key = fetch_relay_key(client);
        if (key != after) return key;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the relay key did not change";
    return after;
}

std::string owner_mac(const MailboxOwner& owner, const std::string& relay_key, const std::string& message) {
    // The challenge key is decoded to raw bytes for the key agreement, while the signed messages
    // carry it as hex text.
    const std::string key = hkdf_sha256(x25519(owner.private_key, services::from_lower_hex(relay_key)), "hushbox relay owner v1");
    unsigned char mac[32];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes_of(message), message.size(), mac, &length);
    return services::to_hex(std::string_view(reinterpret_cast<const char*>(mac), length));
}

// The first line names the action, so a MAC made for a poll does not fit a deletion. For the first
// page `after` is empty and the text ends with a newline.
std::string poll_message(const std::string& token, const std::string& relay_key, const std::string& after) {
    return "poll\n" + token + "\n" + relay_key + "\n" + after;
}

std::string delete_message(const std::string& token, const std::string& relay_key, const std::vector<std::string>& digests) {
    std::string joined;
    // Keeps the order of the digests, which delete_body also puts in its JSON array. Digests a and
    // b give "a,b"; an empty list leaves the last line empty.
    for (const auto& digest : digests) joined += (joined.empty() ? "" : ",") + digest;
    return "delete\n" + token + "\n" + relay_key + "\n" + joined;
}

nlohmann::json poll_body(const MailboxOwner& owner, const std::string& relay_key, const std::string& after) {
    // The MAC is computed over the same token, challenge key and cursor as the members beside it;
    // changing one of them alone would break the match.
    return {{"token", owner.token}, {"publicKey", services::to_hex(owner.public_key)}, {"relayKey", relay_key},
            {"after", after}, {"mac", owner_mac(owner, relay_key, poll_message(owner.token, relay_key, after))}};
}

nlohmann::json delete_body(const MailboxOwner& owner, const std::string& relay_key, const std::vector<std::string>& digests) {
    return {{"token", owner.token}, {"publicKey", services::to_hex(owner.public_key)}, {"relayKey", relay_key},
            {"digests", digests}, {"mac", owner_mac(owner, relay_key, delete_message(owner.token, relay_key, digests))}};
}

PollPage poll_page(httplib::Client& client, const MailboxOwner& owner, const std::string& relay_key,
                   const std::string& after) {
    PollPage page;
    auto result = client.Post("/v1/relay/poll", poll_body(owner, relay_key, after).dump(), "application/json");
    if (!result || result->status != 200) {
        ADD_FAILURE() << "poll refused: " << (result ? result->body : "no answer");
        return page;
    }
    // Size of the answer as received, before the Base64 is decoded.
    page.body_bytes = result->body.size();
    const nlohmann::json body = json_of(result);
    for (const auto& text : body["blobs"]) {
        auto frame = services::from_base64(text.get<std::string>());
        if (!frame) {
            // A bad blob fails the test but is skipped, so the rest of the page is still
            // collected.
            ADD_FAILURE() << "blob is not Base64";
            continue;
        }
        page.frames.push_back(*frame);
    }
    // A null cursor leaves `next` unset, which is how poll_frames knows the last page.
    if (!body["next"].is_null()) page.next = body["next"].get<std::string>();
    return page;
}

std::vector<std::string> poll_frames(httplib::Client& client, const MailboxOwner& owner) {
    const std::string relay_key = fetch_relay_key(client);
    std::vector<std::string> frames;
    std::string after;
    while (true) {
        PollPage page = poll_page(client, owner, relay_key, after);
        frames.insert(frames.end(), page.frames.begin(), page.frames.end());
        // A refused poll also comes back without a cursor, so the loop ends with the frames
        // gathered so far.
        if (!page.next) return frames;
        after = *page.next;
    }
}

long delete_payloads(httplib::Client& client, const MailboxOwner& owner, const std::vector<std::string>& payloads) {
    std::vector<std::string> digests;
    for (const auto& payload : payloads) digests.push_back(services::to_hex(services::sha256(payload)));
    auto result = client.Post("/v1/relay/delete", delete_body(owner, fetch_relay_key(client), digests).dump(),
                              "application/json");
    // Unlike in poll_page, a refused deletion is no test failure in itself, so a test can assert
    // on the -1. An answer without a "deleted" member gives -1 too.
    if (!result || result->status != 200) return -1;
    return json_of(result).value("deleted", -1L);
}

}  // namespace hushbox::test
