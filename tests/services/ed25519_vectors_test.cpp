// The RFC 8032 section 7.1 test vectors (frontend/core/testdata/ed25519-rfc8032.json) against the
// test client's Ed25519, which the contract tests use to check the directory's signatures, and
// against the directory's own verification of proofs of possession.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "services/common/bytes.hpp"
#include "services/common/ed25519.hpp"
#include "tests/services/support/merkle_check.hpp"
#include "tests/services/support/registration_client.hpp"

namespace hushbox::test {
namespace {

struct Vector {
    std::string name;
    std::string seed;  // raw 32 bytes
    std::string public_hex;
    std::string message;  // raw bytes
    std::string signature_hex;
};

std::vector<Vector> rfc8032_vectors() {
    std::ifstream in(std::string(HUSHBOX_CORE_TESTDATA) + "/ed25519-rfc8032.json");
    const nlohmann::json document = nlohmann::json::parse(in);
    std::vector<Vector> vectors;
    for (const auto& item : document.at("cases")) {
        vectors.push_back({item["name"], hex_bytes(item["secretKey"]), item["publicKey"], hex_bytes(item["message"]),
                           item["signature"]});
    }
    return vectors;
}

// The same hex text with one bit of its byte `index` flipped.
std::string flip_bit(const std::string& hex, std::size_t index) {
    std::string raw = hex_bytes(hex);
    raw[index] = static_cast<char>(raw[index] ^ 0x01);
    return services::to_hex(raw);
}

TEST(Ed25519Vectors, AllFiveCasesAreRead) { EXPECT_EQ(rfc8032_vectors().size(), 5u); }

TEST(Ed25519Vectors, ClientDerivesSignsAndVerifiesEachCase) {
    for (const Vector& vector : rfc8032_vectors()) {
        SCOPED_TRACE(vector.name);
        EXPECT_EQ(signing_public_hex(vector.seed), vector.public_hex);
        EXPECT_EQ(sign_hex(vector.seed, vector.message), vector.signature_hex);
        EXPECT_TRUE(ed25519_verifies(vector.public_hex, vector.message, vector.signature_hex));
    }
}

// Each check must refuse a signature that no longer fits its message, key or signature bytes,
// and keys or signatures of the wrong length.
TEST(Ed25519Vectors, TamperedOrMisshapenInputsFailBothChecks) {
    for (const Vector& vector : rfc8032_vectors()) {
        const std::string changed_message = vector.message + "x";
        const struct {
            const char* what;
            std::string public_hex;
            std::string message;
            std::string signature_hex;
        } refused[] = {
            {"message changed", vector.public_hex, changed_message, vector.signature_hex},
            {"R changed", vector.public_hex, vector.message, flip_bit(vector.signature_hex, 0)},
            {"S changed", vector.public_hex, vector.message, flip_bit(vector.signature_hex, 40)},
            {"key changed", flip_bit(vector.public_hex, 3), vector.message, vector.signature_hex},
            {"key short", vector.public_hex.substr(2), vector.message, vector.signature_hex},
            {"signature short", vector.public_hex, vector.message, vector.signature_hex.substr(2)},
        };
        for (const auto& item : refused) {
            SCOPED_TRACE(vector.name + ": " + item.what);
            EXPECT_FALSE(ed25519_verifies(item.public_hex, item.message, item.signature_hex));
            EXPECT_FALSE(
                services::verify_ed25519(hex_bytes(item.public_hex), item.message, hex_bytes(item.signature_hex)));
        }
    }
}

TEST(Ed25519Vectors, DirectoryVerifiesEachCase) {
    for (const Vector& vector : rfc8032_vectors()) {
        SCOPED_TRACE(vector.name);
        EXPECT_TRUE(
            services::verify_ed25519(hex_bytes(vector.public_hex), vector.message, hex_bytes(vector.signature_hex)));
    }
}

}  // namespace
}  // namespace hushbox::test
