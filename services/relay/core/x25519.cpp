/*
 * Wraps OpenSSL's X25519 key generation and agreement, turning each failed step into an error
 * result. Smart pointers own the OpenSSL objects, so early returns release them too, and no state
 * is kept between calls.
 */
#include "services/relay/core/x25519.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

namespace hushbox::services {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

}  // namespace

Result<RelayKeyPair> generate_x25519_pair() {
    PkeyContextPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1) {
        return error("relay key could not be generated");
    }
    // Takes ownership at once, so the key is freed even when reading its bytes fails.
    PkeyPtr key(raw, EVP_PKEY_free);
    RelayKeyPair pair;
    // OpenSSL reads these lengths as the room in each buffer and writes back the bytes used; both
    // are 32 for X25519.
    std::size_t private_length = pair.private_key.size();
    std::size_t public_length = pair.public_key.size();
    if (EVP_PKEY_get_raw_private_key(key.get(), pair.private_key.data(), &private_length) != 1 ||
        EVP_PKEY_get_raw_public_key(key.get(), pair.public_key.data(), &public_length) != 1) {
        return error("relay key could not be read");
    }
    return pair;
}

Result<X25519Key> x25519_shared_secret(const X25519Key& private_key, const X25519Key& peer_public) {
    PkeyPtr own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()),
                EVP_PKEY_free);
    PkeyPtr peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()),
                 EVP_PKEY_free);
    // Both keys are built before either is tested; a null one is simply not freed.
    if (!own || !peer) return error("X25519 key is not usable");
    PkeyContextPtr context(EVP_PKEY_CTX_new(own.get(), nullptr), EVP_PKEY_CTX_free);
    X25519Key secret{};
    std::size_t length = secret.size();
    // The steps must run in this order: the context holds our private key, then receives the
    // peer's, then derives. A length other than 32 is refused rather than returned as a partly
    // filled key.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != secret.size()) {
        return error("X25519 agreement failed");
    }
    // A small-order peer key gives zero whatever the private key: it proves nothing.
    const X25519Key zero{};
    if (CRYPTO_memcmp(secret.data(), zero.data(), secret.size()) == 0) return error("X25519 shared secret is zero");
    return secret;
}

}  // namespace hushbox::services
