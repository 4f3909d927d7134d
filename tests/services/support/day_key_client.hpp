#pragma once
// Day keys as a client makes them, written with OpenSSL (through registration_client)
// independently of the service's code.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hushbox::test {

// The directory's today in the day-key tests, in days since 1970-01-01: fixed, so that no run
// depends on the date, and long past, so that a directory on the system's clock would refuse its
// days. A leap day, whose neighbours cross a month.
inline constexpr std::int64_t kFixedToday =
    std::chrono::sys_days{std::chrono::year{2024} / 2 / 29}.time_since_epoch().count();
// A day as YYYY-MM-DD.
std::string date_text(std::int64_t day);
// The directory's arguments with its day keys' today fixed at kFixedToday.
std::vector<std::string> with_fixed_today(std::vector<std::string> arguments);

// An X25519 public key (64 hex) drawn from the seed.
std::string ratchet_public_hex(const std::string& seed);

// {"address","day","generation","ratchetPublicKey","signature"} signed by the signing seed over
// "hushbox day key v1" || address length (4 bytes BE) || address || day (4 bytes BE) ||
// generation (4 bytes BE) || the 32 key bytes.
nlohmann::ordered_json signed_day_key(const std::string& address, const std::string& signing_seed, std::int64_t day,
                                      std::uint32_t generation, const std::string& ratchet_hex);

// A registration whose leaf says the identity publishes day keys ("dayKeys":true after the epoch).
std::string registration_body_with_day_keys(const std::string& address, const std::string& seed);

}  // namespace hushbox::test
