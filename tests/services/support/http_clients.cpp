/*
 * Builds the clients the tests use on the loopback address and the pieces of a delivery they send.
 * A test gives a token and blob to solve_pow, then passes the same two with the found nonce to
 * delivery_body. The work is computed over the raw blob bytes, while the body carries them as
 * Base64.
 */
#include "tests/services/support/http_clients.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <bit>
#include <charconv>
#include <cstring>

#include "services/common/bytes.hpp"

namespace hushbox::test {
namespace {

std::string sha256_of(const std::string& input) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Whole zero bytes count 8 each and the first nonzero byte ends the count: 00 1F gives 8 + 3 = 11.
int zero_bits(const std::string& hash) {
    int bits = 0;
    for (unsigned char byte : hash) {
        if (byte != 0) return bits + std::countl_zero(byte);
        bits += 8;
    }
    return bits;
}

}  // namespace

std::unique_ptr<httplib::SSLClient> directory_client(int port, const std::string& ca_file) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(ca_file.c_str());
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(5, 0);
    client->set_read_timeout(15, 0);
    return client;
}

std::unique_ptr<httplib::Client> relay_client(int port) {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_connection_timeout(5, 0);
    client->set_read_timeout(15, 0);
    return client;
}

nlohmann::json json_of(const httplib::Result& result) {
    if (!result) {
        ADD_FAILURE() << "request failed: " << httplib::to_string(result.error());
        return nullptr;
    }
    // With exceptions turned off, a bad body parses to a discarded value, so the failure is
    // recorded and the calling test goes on.
    auto body = nlohmann::json::parse(result->body, nullptr, false);
    if (body.is_discarded()) ADD_FAILURE() << "body is not JSON: " << result->body;
    return body;
}

std::string encode_component(const std::string& text) {
    static const std::string kept = "-_.!~*'()";
    std::string out;
    // Unsigned, because std::isalnum takes no negative values and each byte must print as two hex
    // digits: C3 A9 becomes %C3%A9.
    for (unsigned char c : text) {
        if (std::isalnum(c) || kept.find(static_cast<char>(c)) != std::string::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

std::string solve_pow(const std::string& token, const std::string& blob, int difficulty, bool exact_bits) {
    const std::string challenge = sha256_of(token + sha256_of(blob));
    // challenge || counter digits, hashed in place: the search is the slow part of the load tests.
    char input[64];
    std::memcpy(input, challenge.data(), challenge.size());
    unsigned char hash[SHA256_DIGEST_LENGTH];
    for (std::uint64_t counter = 0;; ++counter) {
        // The largest counter has 20 digits and ends at byte 52 of 64, so it fits.
        char* end = std::to_chars(input + 32, input + sizeof input, counter).ptr;
        SHA256(reinterpret_cast<const unsigned char*>(input), static_cast<std::size_t>(end - input), hash);
        // Only the first 4 hash bytes are counted, so the difficulty must not exceed 32 or the
        // search would not end.
        const int bits = zero_bits(std::string(reinterpret_cast<const char*>(hash), 4));
        if (exact_bits ? bits == difficulty : bits >= difficulty) return std::string(input + 32, end);
    }
}

std::string delivery_body(const std::string& token, const std::string& blob, const std::string& nonce) {
    return nlohmann::ordered_json{{"token", token}, {"blob", services::to_base64(blob)}, {"nonce", nonce}}.dump();
}

}  // namespace hushbox::test
