/*
 * Loads an Ed25519 private key from a PEM file, signs with it and verifies signatures by raw
 * public keys, all through OpenSSL. Loading and verifying report failure in their results, whereas
 * signing throws.
 */
#include "services/common/ed25519.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>

namespace hushbox::services {

void Ed25519SigningKey::Free::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

Result<Ed25519SigningKey> Ed25519SigningKey::load(const std::filesystem::path& file) {
    const std::string name = file.string();
    std::FILE* in = std::fopen(name.c_str(), "r");
    if (in == nullptr) return error("signing key unusable: cannot read " + name);
    EVP_PKEY* key = PEM_read_PrivateKey(in, nullptr, nullptr, nullptr);
    std::fclose(in);
    // A failed parse leaves entries in the thread's OpenSSL error queue, where a later TLS call on
    // this thread could mistake them for its own.
    ERR_clear_error();
    // A null key stops at the first test, and EVP_PKEY_free accepts null, so one branch serves
    // both cases.
    if (key == nullptr || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        return error("signing key unusable: " + name + " is not an Ed25519 private key in PEM form");
    }
    Ed25519SigningKey loaded;
    // From here the shared pointer owns the key: the error return below frees it, and copies of
    // the object share it.
    loaded.key_.reset(key, Free{});
    std::size_t length = loaded.public_key_.size();
    if (EVP_PKEY_get_raw_public_key(key, loaded.public_key_.data(), &length) != 1 ||
        length != loaded.public_key_.size()) {
        return error("signing key unusable: " + name + " has no Ed25519 public key");
    }
    return loaded;
}

Ed25519Signature Ed25519SigningKey::sign(std::string_view message) const {
    Ed25519Signature signature{};
    std::size_t length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so the digest argument must be null and the message is passed
    // whole in one call.
    const bool ok = context != nullptr && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_.get()) == 1 &&
                    EVP_DigestSign(context, signature.data(), &length,
                                   reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
                    length == signature.size();
    EVP_MD_CTX_free(context);
    if (!ok) throw std::runtime_error("ed25519 signing failed");
    return signature;
}

bool verify_ed25519(std::string_view public_key, std::string_view message, std::string_view signature) {
    // The calls below pass the lengths 32 and 64 as constants, so a shorter view would be read
    // past its end.
    if (public_key.size() != 32 || signature.size() != 64) return false;
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(public_key.data()), 32);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Only 1 means valid: OpenSSL returns 0 for a mismatch and may return a negative value for
    // other errors.
    const bool valid = key != nullptr && context != nullptr &&
                       EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                       EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), 64,
                                        reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    ERR_clear_error();
    return valid;
}

}  // namespace hushbox::services
