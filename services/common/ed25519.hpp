#pragma once
// Ed25519 through OpenSSL (RFC 8032 verification): the services' own signing keys (tree heads,
// cosignatures) and the check of signatures by the keys they log.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.hpp"

typedef struct evp_pkey_st EVP_PKEY;

namespace hushbox::services {

using Ed25519Signature = std::array<std::uint8_t, 64>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;

class Ed25519SigningKey {
public:
    // A private key in PEM as OpenSSL writes it ("openssl genpkey -algorithm ed25519").
    static Result<Ed25519SigningKey> load(const std::filesystem::path& file);

    Ed25519Signature sign(std::string_view message) const;
    const Ed25519PublicKey& public_key() const { return public_key_; }

private:
    struct Free {
        void operator()(EVP_PKEY* key) const;
    };
    std::shared_ptr<EVP_PKEY> key_;
    Ed25519PublicKey public_key_{};
};

// RFC 8032 verification of a 64-byte signature by a 32-byte public key; false for any input
// of another length.
bool verify_ed25519(std::string_view public_key, std::string_view message, std::string_view signature);

}  // namespace hushbox::services
