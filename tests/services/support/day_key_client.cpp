/*
 * Builds the signed JSON a client sends to register an identity with day keys and to publish a key
 * for one day. Both builders first assemble the exact bytes to be signed, then put the same values
 * into the JSON, so a change to one side must be made to the other. Days are plain counts since
 * 1970-01-01 until they are written out as text.
 */
#include "tests/services/support/day_key_client.hpp"

#include <chrono>
#include <cstdio>

#include "services/common/bytes.hpp"
#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/merkle_check.hpp"
#include "tests/services/support/registration_client.hpp"

namespace hushbox::test {
namespace {

// Most significant byte first; each cast keeps the low eight bits. 19782 becomes 00 00 4d 46.
void append_u32(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
}

std::string unsigned_day_keys_leaf(const std::string& address, const ClientKeys& keys) {
    std::string leaf = leaf_bytes(address, keys.signing_public_hex, keys.ratchet_public_hex, 0);
    // Drops the closing brace so that the extra member can be added as the last one; this relies
    // on leaf_bytes ending with that brace.
    leaf.pop_back();
    return leaf + R"(,"dayKeys":true})";
}

}  // namespace

// Day 0 gives 1970-01-01 and 19782 gives 2024-02-29.
std::string date_text(std::int64_t day) {
    const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(day))};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

std::vector<std::string> with_fixed_today(std::vector<std::string> arguments) {
    return with_option(std::move(arguments), "--day-keys-today", date_text(kFixedToday));
}

std::string ratchet_public_hex(const std::string& seed) { return client_keys(seed).ratchet_public_hex; }

nlohmann::ordered_json signed_day_key(const std::string& address, const std::string& signing_seed, std::int64_t day,
                                      std::uint32_t generation, const std::string& ratchet_hex) {
    // The signature covers binary forms while the JSON carries text: the day is signed as a number
    // and sent as a date, the key is signed as raw bytes and sent as hex. The length ahead of the
    // address fixes where it ends.
    std::string message = "hushbox day key v1";
    append_u32(message, static_cast<std::uint32_t>(address.size()));
    message += address;
    append_u32(message, static_cast<std::uint32_t>(day));
    append_u32(message, generation);
    const Bytes key = hex_bytes(ratchet_hex);
    message.append(key.begin(), key.end());
    return {{"address", address},
            {"day", date_text(day)},
            {"generation", generation},
            {"ratchetPublicKey", ratchet_hex},
            {"signature", sign_hex(signing_seed, message)}};
}

std::string registration_body_with_day_keys(const std::string& address, const std::string& seed) {
    const ClientKeys keys = client_keys(seed);
    // Signature and proof of work are both made over this one leaf. Its epoch is the 0 set in the
    // helper, which has to match ratchetEpoch below.
    const std::string leaf = unsigned_day_keys_leaf(address, keys);
    return nlohmann::ordered_json{{"signingPublicKey", keys.signing_public_hex},
                                  {"ratchetPublicKey", keys.ratchet_public_hex},
                                  {"ratchetEpoch", 0},
                                  {"dayKeys", true},
                                  {"signature", sign_hex(keys.signing_seed, leaf)},
                                  {"nonce", solve_registration_pow(leaf)}}
        .dump();
}

}  // namespace hushbox::test
