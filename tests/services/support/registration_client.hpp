#pragma once
// Registrations as a client makes them, written with OpenSSL independently of the service's
// code: Ed25519 and X25519 key pairs from a seed, the canonical leaf bytes, the proof of
// possession (the leaf signed by the signing key) and the proof of work on the leaf.
#include <cstdint>
#include <string>

namespace hushbox::test {

struct ClientKeys {
    std::string signing_seed;        // 32 bytes, the Ed25519 private key
    std::string signing_public_hex;  // 64 lower-case hex digits
    std::string ratchet_public_hex;  // 64 lower-case hex digits, an X25519 public key
};
ClientKeys client_keys(const std::string& seed);

// The Ed25519 public key of a 32-byte seed, in 64 lower-case hex digits.
std::string signing_public_hex(const std::string& signing_seed);

// The leaf without its signature: what the owner signs and the proof of work covers.
std::string leaf_bytes(const std::string& address, const std::string& signing_hex, const std::string& ratchet_hex,
                       std::uint64_t epoch);
// The logged leaf: leaf_bytes with "signature" (the given 128 hex digits) as its last member.
std::string signed_leaf_bytes(const std::string& unsigned_leaf, const std::string& signature_hex);
// 128 lower-case hex digits.
std::string sign_hex(const std::string& signing_seed, const std::string& message);
// The first counter c with SHA-256(SHA-256(leaf) || decimal c) starting with at least
// `difficulty` zero bits; with exact_bits, with exactly that many.
std::string solve_registration_pow(const std::string& leaf, int difficulty = 16, bool exact_bits = false);

// A compact JSON body with the members in the client's order.
std::string registration_json(const std::string& signing_hex, const std::string& ratchet_hex, std::uint64_t epoch,
                              const std::string& signature, const std::string& nonce);
// A complete, valid registration of the address with the keys of the seed.
std::string registration_body(const std::string& address, const std::string& seed, std::uint64_t epoch = 0);
// A registration of the address with these keys at epoch 0 whose proof of work reaches `bits`
// (with exact_bits, exactly that many).
std::string registration_body_paying(const std::string& address, const ClientKeys& keys, int bits,
                                     bool exact_bits = false);

// RFC 8032 verification by OpenSSL of a signature in hex over the bytes, with a key in hex;
// false for a key or signature of the wrong length.
bool ed25519_verifies(const std::string& public_hex, const std::string& message, const std::string& signature_hex);

}  // namespace hushbox::test
