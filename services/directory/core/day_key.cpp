/*
 * Converts days between text and day counts, and lays out day keys as bytes and as JSON. The JSON
 * carries the day as day_text writes it and includes the signature, while the byte message holds
 * the day as a number and leaves the signature out.
 */
#include "services/directory/core/day_key.hpp"

#include <chrono>
#include <cstdio>

#include "services/common/bytes.hpp"

namespace hushbox::services {
namespace {

void append_u32(std::string& out, std::uint32_t value) {
    // Most significant byte first: 258 becomes 00 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

std::optional<unsigned> digits(std::string_view text) {
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Callers pass at most four characters, so this cannot overflow.
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> parse_day(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto year = digits(text.substr(0, 4));
    const auto month = digits(text.substr(5, 2));
    const auto day = digits(text.substr(8, 2));
    if (!year || !month || !day) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
                                           std::chrono::day(*day)};
    // The digit checks alone let 2023-02-29 through; ok() refuses it.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date).time_since_epoch().count();
}

std::string day_text(std::int64_t day) {
    const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(day))};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

std::string day_key_message(const DayKey& key) {
    std::string message = "hushbox day key v1";
    // The length marks where the address ends; the day and generation after it take four bytes
    // each, so the fields cannot run into each other.
    append_u32(message, static_cast<std::uint32_t>(key.address.size()));
    message += key.address;
    append_u32(message, static_cast<std::uint32_t>(key.day));
    append_u32(message, key.generation);
    message += from_lower_hex(key.ratchet_public_key);
    return message;
}

nlohmann::ordered_json day_key_json(const DayKey& key) {
    return {{"address", key.address},
            {"day", day_text(key.day)},
            {"generation", key.generation},
            {"ratchetPublicKey", key.ratchet_public_key},
            {"signature", key.signature}};
}

}  // namespace hushbox::services
