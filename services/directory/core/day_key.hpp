#pragma once
// A day key: the X25519 key an identity publishes for one UTC day, signed by the identity's
// logged signing key. It is no leaf of the log; that signature is what binds it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hushbox::services {

// Generations fit four bytes of the signed message and stay exact in the front end's numbers.
constexpr std::uint32_t kGenerationLimit = std::uint32_t{1} << 31;

struct DayKey {
    std::string address;
    std::int64_t day = 0;  // days since 1970-01-01 (UTC)
    std::uint32_t generation = 0;
    std::string ratchet_public_key;  // 64 lower-case hex (X25519)
    std::string signature;           // 128 lower-case hex (Ed25519)

    bool operator==(const DayKey&) const = default;
};

// The days since 1970-01-01 of a real date written YYYY-MM-DD; nothing for any other text.
std::optional<std::int64_t> parse_day(std::string_view text);
std::string day_text(std::int64_t day);

// What the identity signs: "hushbox day key v1", the address's length (4 bytes big-endian)
// and bytes, the day and the generation (4 bytes big-endian each), the 32 raw key bytes.
std::string day_key_message(const DayKey& key);

// {"address","day","generation","ratchetPublicKey","signature"}, as uploaded and served.
nlohmann::ordered_json day_key_json(const DayKey& key);

}  // namespace hushbox::services
