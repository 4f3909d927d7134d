/*
 * Plays the client's part in a registration: it derives keys from a seed, signs the leaf and
 * solves the proof of work. client_keys feeds leaf_bytes, the same unsigned leaf goes to sign_hex
 * and solve_registration_pow, and registration_json packs the results. Signature and nonce both
 * depend on the exact leaf bytes, so address, keys and epoch must be settled before either is
 * made. The address is part of the leaf but not of the JSON body.
 */
#include "tests/services/support/registration_client.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "services/common/bytes.hpp"
#include "tests/services/support/merkle_check.hpp"

namespace hushbox::test {
namespace {

// Keys, signatures and their verification come from OpenSSL's own Ed25519 and X25519, and are
// checked against the RFC 8032 vectors (ed25519_vectors_test.cpp): the service's signing and
// verification are tested against something that shares no code with them.
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

const unsigned char* bytes_of(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Ed25519 and X25519 both need a seed of exactly 32 bytes; with another length OpenSSL returns
// null and this throws.
Key private_key(int type, const std::string& seed) {
    Key key(EVP_PKEY_new_raw_private_key(type, nullptr, bytes_of(seed), seed.size()), &EVP_PKEY_free);
    if (!key) throw std::runtime_error("test key not made");
    return key;
}

std::string raw_public_key(int type, const std::string& seed) {
    const Key key = private_key(type, seed);
    std::string out(32, '\0');
    std::size_t length = out.size();
    // length goes in as the buffer size and comes back as the key size, which is 32 for both key
    // types.
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &length) != 1 ||
        length != out.size()) {
        throw std::runtime_error("test public key not made");
    }
    return out;
}

std::string sha256_of(const std::string& input) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Counts over the whole hash, so the result ranges from 0 to 256.
int zero_bits(const unsigned char* hash) {
    int bits = 0;
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        if (hash[i] != 0) return bits + std::countl_zero(hash[i]);
        bits += 8;
    }
    return bits;
}

}  // namespace

ClientKeys client_keys(const std::string& seed) {
    ClientKeys keys;
    // Hashing turns a seed of any length into the 32 bytes a raw key needs, and the two prefixes
    // give one seed separate signing and ratchet secrets. The same seed gives the same keys on
    // every run.
    keys.signing_seed = sha256_of("signing " + seed);
    keys.signing_public_hex = signing_public_hex(keys.signing_seed);
    keys.ratchet_public_hex = services::to_hex(raw_public_key(EVP_PKEY_X25519, sha256_of("ratchet " + seed)));
    return keys;
}

std::string leaf_bytes(const std::string& address, const std::string& signing_hex, const std::string& ratchet_hex,
                       std::uint64_t epoch) {
    // Written out by hand because these bytes are what gets signed and hashed: the member order is
    // fixed and there are no spaces. The address goes in without escaping, so it must not contain
    // quotes, backslashes or control characters.
    return R"({"address":")" + address + R"(","signingPublicKey":")" + signing_hex + R"(","ratchetPublicKey":")" +
           ratchet_hex + R"(","ratchetEpoch":)" + std::to_string(epoch) + "}";
}

std::string signed_leaf_bytes(const std::string& unsigned_leaf, const std::string& signature_hex) {
    // Replaces the closing brace, so a leaf ending in "ratchetEpoch":0} goes on with ,"signature":
    // and the hex, then a new brace. The input must therefore end in its brace with nothing after
    // it.
    return unsigned_leaf.substr(0, unsigned_leaf.size() - 1) + R"(,"signature":")" + signature_hex + R"("})";
}

std::string signing_public_hex(const std::string& signing_seed) {
    return services::to_hex(raw_public_key(EVP_PKEY_ED25519, signing_seed));
}

std::string sign_hex(const std::string& signing_seed, const std::string& message) {
    const Key key = private_key(EVP_PKEY_ED25519, signing_seed);
    const DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // The digest argument stays null because Ed25519 does its own hashing, and it signs the
    // message in one call, not in updates. An Ed25519 signature is 64 bytes, so another length
    // counts as a failure.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes_of(message),
                       message.size()) != 1 ||
        length != signature.size()) {
        throw std::runtime_error("test signature not made");
    }
    return services::to_hex(signature);
}

std::string solve_registration_pow(const std::string& leaf, int difficulty, bool exact_bits) {
    // SHA-256(leaf) || counter digits, hashed in place: the search is the slow part of the load tests.
    char input[64];
    // These 32 bytes stay fixed during the search; only the digits after them change.
    std::memcpy(input, sha256_of(leaf).data(), 32);
    unsigned char hash[SHA256_DIGEST_LENGTH];
    for (std::uint64_t counter = 0;; ++counter) {
        char* end = std::to_chars(input + 32, input + sizeof input, counter).ptr;
        SHA256(reinterpret_cast<const unsigned char*>(input), static_cast<std::size_t>(end - input), hash);
        const int bits = zero_bits(hash);
        // For difficulty 16, a hash with 18 leading zero bits passes by default but not with
        // exact_bits. The nonce returned is the decimal digits alone, without the hash before
        // them.
        if (exact_bits ? bits == difficulty : bits >= difficulty) return std::string(input + 32, end);
    }
}

std::string registration_json(const std::string& signing_hex, const std::string& ratchet_hex, std::uint64_t epoch,
                              const std::string& signature, const std::string& nonce) {
    // ordered_json keeps the members in the order written here, where plain json would sort them
    // by name.
    return nlohmann::ordered_json{{"signingPublicKey", signing_hex},
                                  {"ratchetPublicKey", ratchet_hex},
                                  {"ratchetEpoch", epoch},
                                  {"signature", signature},
                                  {"nonce", nonce}}
        .dump();
}

std::string registration_body(const std::string& address, const std::string& seed, std::uint64_t epoch) {
    const ClientKeys keys = client_keys(seed);
    const std::string leaf = leaf_bytes(address, keys.signing_public_hex, keys.ratchet_public_hex, epoch);
    // The signature and the work cover the unsigned leaf, so a changed epoch needs both made anew.
    return registration_json(keys.signing_public_hex, keys.ratchet_public_hex, epoch,
                             sign_hex(keys.signing_seed, leaf), solve_registration_pow(leaf));
}

// The epoch is fixed at 0. With bits 15 and exact_bits the nonce is worth exactly 15 bits, so it
// falls just short of a demand for 16.
std::string registration_body_paying(const std::string& address, const ClientKeys& keys, int bits, bool exact_bits) {
    const std::string leaf = leaf_bytes(address, keys.signing_public_hex, keys.ratchet_public_hex, 0);
    return registration_json(keys.signing_public_hex, keys.ratchet_public_hex, 0, sign_hex(keys.signing_seed, leaf),
                             solve_registration_pow(leaf, bits, exact_bits));
}

bool ed25519_verifies(const std::string& public_hex, const std::string& message, const std::string& signature_hex) {
    const Bytes public_key = hex_bytes(public_hex);
    const Bytes signature = hex_bytes(signature_hex);
    // A key or signature of the wrong size gives false before OpenSSL sees it.
    if (public_key.size() != 32 || signature.size() != 64) return false;
    const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key), public_key.size()),
                  &EVP_PKEY_free);
    const DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The null checks come first, so a key OpenSSL refuses gives false. EVP_DigestVerify can
    // return 0 or a negative value on failure, so only 1 counts as verified.
    return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), bytes_of(signature), signature.size(), bytes_of(message), message.size()) ==
               1;
}

}  // namespace hushbox::test
