/*
 * Turns the body of an upload into day keys or into the first refusal met. check_day_key_upload
 * measures the nesting of the raw text before it parses, then hands each array element to
 * check_day_key, which tests the form, the day, the ratchet key's order and last the signature, so
 * the curve work is spent on well-formed input. The rules for the upload as a whole are checked
 * while the keys are collected. Nothing is kept between calls.
 */
#include "services/directory/core/day_key_upload.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "services/common/bytes.hpp"
#include "services/common/ed25519.hpp"
#include "services/common/public_keys.hpp"

namespace hushbox::services {
namespace {

constexpr std::array<const char*, 5> kMembers = {"address", "day", "generation", "ratchetPublicKey", "signature"};
// An array of objects of strings and numbers: anything nested deeper is refused unparsed.
constexpr int kMaxNesting = 2;

DayKeyRefusal malformed(std::string text) { return {DayKeyFault::malformed, std::move(text)}; }

// Returns the greatest depth of brackets outside strings: [{"a":"[["}] gives 2, as those inside
// the string do not count. Whether the brackets match is left to the parser.
int nesting(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// The pointer refers to the string inside object and lives no longer than it. at throws for a
// missing member, so the caller checks presence first.
const std::string* hex_member(const nlohmann::json& object, const char* name, std::size_t digits) {
    const auto& value = object.at(name);
    if (!value.is_string() || !is_lower_hex(value.get_ref<const std::string&>(), digits)) return nullptr;
    return &value.get_ref<const std::string&>();
}

std::variant<DayKey, DayKeyRefusal> check_day_key(const nlohmann::json& object, std::string_view address,
                                                  std::string_view signing_key, std::int64_t today) {
    if (!object.is_object()) return malformed("each day key must be a JSON object");
    for (const char* name : kMembers) {
        if (!object.contains(name)) return malformed(std::string("a day key has no ") + name);
    }
    // All five are present by now, so a size of 6 means a member that is not in kMembers.
    if (object.size() != kMembers.size()) {
        return malformed("a day key has members other than address, day, generation, ratchetPublicKey and signature");
    }
    const auto& key_address = object.at("address");
    if (!key_address.is_string() || key_address.get_ref<const std::string&>() != address) {
        return malformed("address of a day key must be the address in the path");
    }
    const auto& day_member = object.at("day");
    const auto day = day_member.is_string() ? parse_day(day_member.get_ref<const std::string&>()) : std::nullopt;
    if (!day) return malformed("day must be a real date written YYYY-MM-DD");
    const auto& generation = object.at("generation");
    // The parser types a whole number without a sign as unsigned, so -1, 1.0 and "1" fail here.
    // Reading 64 bits compares the full value before the later cast to 32.
    if (!generation.is_number_unsigned() || generation.get<std::uint64_t>() >= kGenerationLimit) {
        return malformed("generation must be a whole number from 0 to 2147483647");
    }
    const std::string* ratchet = hex_member(object, "ratchetPublicKey", 64);
    if (ratchet == nullptr) return malformed("ratchetPublicKey must be 64 lower-case hexadecimal digits");
    const std::string* signature = hex_member(object, "signature", 128);
    if (signature == nullptr) return malformed("signature must be 128 lower-case hexadecimal digits");
    // When today is day 100, days 100 to 131 pass: 32 days, as many as one upload may hold.
    if (*day < today || *day > today + kMaxDaysAhead) {
        return DayKeyRefusal{DayKeyFault::day_out_of_range,
                             "day must be from today (UTC) to " + std::to_string(kMaxDaysAhead) + " days ahead"};
    }
    if (is_low_order_x25519(from_lower_hex(*ratchet))) {
        return DayKeyRefusal{DayKeyFault::low_order_key, "ratchetPublicKey is an X25519 key of low order"};
    }
    DayKey key{std::string(address), *day, static_cast<std::uint32_t>(generation.get<std::uint64_t>()), *ratchet,
               *signature};
    // The message is rebuilt from the checked values, so a signature made for another address, day
    // or generation does not verify.
    if (!verify_ed25519(from_lower_hex(signing_key), day_key_message(key), from_lower_hex(key.signature))) {
        return DayKeyRefusal{DayKeyFault::not_signed,
                             "signature is not the registered signing key's signature of the day key"};
    }
    return key;
}

}  // namespace

int status_of(DayKeyFault fault) {
    switch (fault) {
        case DayKeyFault::malformed: return 400;
        case DayKeyFault::day_out_of_range: return 422;
        case DayKeyFault::low_order_key: return 422;
        case DayKeyFault::not_signed: return 403;
    }
    // Reached only by a value without a case above; a fault added to the enum but not here would
    // answer 400.
    return 400;
}

std::variant<std::vector<DayKey>, DayKeyRefusal> check_day_key_upload(std::string_view body, std::string_view address,
                                                                      std::string_view signing_public_key,
                                                                      std::int64_t today) {
    const std::string shape = "body must be a JSON array of 1 to " + std::to_string(kMaxDayKeysPerUpload) + " day keys";
    if (nesting(body) > kMaxNesting) return malformed(shape);
    // With exceptions turned off, text that is not JSON comes back as a discarded value, which the
    // next test looks for first.
    const auto array = nlohmann::json::parse(body, nullptr, false);
    if (array.is_discarded() || !array.is_array() || array.empty() || array.size() > kMaxDayKeysPerUpload) {
        return malformed(shape);
    }
    std::vector<DayKey> keys;
    std::set<std::int64_t> days;
    for (const auto& object : array) {
        auto checked = check_day_key(object, address, signing_public_key, today);
        if (auto* refusal = std::get_if<DayKeyRefusal>(&checked)) return std::move(*refusal);
        DayKey& key = std::get<DayKey>(checked);
        if (!keys.empty() && key.generation != keys.front().generation) {
            return malformed("all day keys of an upload must have one generation");
        }
        if (!days.insert(key.day).second) return malformed("each day may appear once in an upload");
        keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace hushbox::services
