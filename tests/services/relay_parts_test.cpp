// The relay's parts: proof-of-work arithmetic, strict Base64, frame buckets, delivery checks,
// the delivery's price and the per-mailbox rate window.
#include <gtest/gtest.h>

#include "services/common/bytes.hpp"
#include "services/common/rate_limiter.hpp"
#include "services/relay/core/delivery_pow.hpp"
#include "services/relay/core/delivery_price.hpp"
#include "services/relay/core/delivery_request.hpp"
#include "services/relay/core/frame.hpp"
#include "tests/services/support/http_clients.hpp"

namespace hushbox::services {
namespace {

// Calls the relay's building blocks directly, without a server, and pins their results at the
// borders where they change. Delivery checks build on the pieces tested before them: a body is
// made with to_base64 and a solved nonce, and check_delivery gets its price from a callback. Price
// and frame tests share the same bucket borders, since the price follows the frame size. The
// limiter takes the time as an argument, so minutes pass without waiting.
const std::string kToken(64, 'c');

// Whole zero bytes count 8 each and the first other byte adds its own leading zeros: 00 01 gives 8
// + 7 = 15, and 00 00 7f gives 16 + 1 = 17. The explicit lengths keep zero bytes that would
// otherwise end the literal. Input of only zeros stops at its end, and empty input gives 0.
TEST(ProofOfWork, LeadingZeroBitsCountsFromTheFirstByte) {
    EXPECT_EQ(leading_zero_bits(std::string("\x80", 1)), 0);
    EXPECT_EQ(leading_zero_bits(std::string("\x01", 1)), 7);
    EXPECT_EQ(leading_zero_bits(std::string("\x00\x00\x80", 3)), 16);
    EXPECT_EQ(leading_zero_bits(std::string("\x00\x01\xff", 3)), 15);
    EXPECT_EQ(leading_zero_bits(std::string("\x00\x00\x7f", 3)), 17);
    EXPECT_EQ(leading_zero_bits(std::string(4, '\0')), 32);
    EXPECT_EQ(leading_zero_bits(""), 0);
}

TEST(ProofOfWork, AcceptsTheClientsCounterAndRefusesFifteenBits) {
    const std::string blob = "sealed message bytes";
    const std::string nonce = test::solve_pow(kToken, blob, 16);
    EXPECT_TRUE(meets_pow(kToken, blob, nonce));
    // Relies on the last argument giving a nonce with exactly 15 zero bits; one that happened to
    // reach 16 would be accepted.
    EXPECT_FALSE(meets_pow(kToken, blob, test::solve_pow(kToken, blob, 15, true)));
}

TEST(Base64, DecodesOnlyCanonicalStandardText) {
    EXPECT_EQ(from_base64("aGk="), "hi");
    EXPECT_EQ(from_base64("aGkh"), "hi!");
    EXPECT_EQ(from_base64("aA=="), "h");
    EXPECT_EQ(from_base64(""), "");
    // Besides missing, surplus or misplaced padding, spaces and the URL alphabet, two cases leave
    // unused bits set. In "aGl=" the l is 100101, whose last two bits belong to no byte, and in
    // "aB==" the B leaves 0001 over. Accepting these would give one blob several texts.
    for (const char* bad : {"aGk", "aGk==", "aG=k", "aGl=", "aB==", "a-_A", "aGk =", " aGk=", "aGk=\n", "====", "aGk=aGk="}) {
        EXPECT_FALSE(from_base64(bad).has_value()) << bad;
    }
    const std::string all = [] {
        std::string bytes;
        for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
        return bytes;
    }();
    // Lengths 0 to 6 cover each remainder by three, and so each form of padding. The round trip
    // uses the last 6 to 12 byte values, up to 0xff, which also brings in the characters + and /.
    for (std::size_t length = 0; length < 7; ++length) {
        EXPECT_EQ(from_base64(to_base64(all.substr(250 - length))), all.substr(250 - length));
        EXPECT_EQ(base64_decoded_length(to_base64(all.substr(0, length))), length);
    }
}

// The bucket must hold the payload and its 4-byte prefix: 1020 + 4 fits 1024, while 1021 + 4 =
// 1025 moves up to 2048. Past the largest bucket, 262,141 + 4 = 262,145 gets the fixed size
// max_blob + 4, just enough for the largest blob.
TEST(Frame, LengthPrefixPayloadAndZeroPaddingToABucket) {
    const std::size_t max_blob = 256 * 1024;
    struct Case {
        std::size_t payload;
        std::size_t frame;
    };
    const Case cases[] = {
        {1, 1024}, {1020, 1024}, {1021, 2048}, {2044, 2048}, {5000, 8192}, {200000, 256 * 1024}, {max_blob - 4, 256 * 1024},
        {max_blob - 3, max_blob + 4}, {max_blob, max_blob + 4},
    };
    for (const Case& item : cases) EXPECT_EQ(frame_size(item.payload, max_blob), item.frame) << item.payload;

    // Two control bytes and seven letters make 9 bytes, so the big-endian prefix is 00 00 00 09,
    // the payload takes offsets 4 to 12, and padding starts at 13.
    const std::string payload = "\x01\x02payload";
    const std::string framed = frame(payload, max_blob);
    ASSERT_EQ(framed.size(), 1024u);
    EXPECT_EQ(framed.substr(0, 4), std::string("\x00\x00\x00\x09", 4));
    EXPECT_EQ(framed.substr(4, 9), payload);
    EXPECT_EQ(framed.find_first_not_of('\0', 13), std::string::npos);
}

TEST(DeliveryCheck, RefusesEachMalformedPartWithItsStatusAndText) {
    const std::string blob = "hello relay";
    const std::string nonce = test::solve_pow(kToken, blob, 16);
    const std::string good_blob = to_base64(blob);
    // Parameters are JSON values rather than strings, so a case can pass a number or null where
    // text is required.
    auto body = [&](nlohmann::json token, nlohmann::json blob_text, nlohmann::json nonce_text) {
        return nlohmann::json{{"token", token}, {"blob", blob_text}, {"nonce", nonce_text}}.dump();
    };
    struct Case {
        std::string body;
        int status;  // 0: accepted
        std::string text;
    };
    const std::string token_text = "token must be 64 lower-case hexadecimal digits";
    const std::string nonce_text = "nonce must be decimal digits without sign or leading zeros";
    const std::string blob_text = "blob must be non-empty standard Base64 text";
    // Several cases are wrong in more than one way, and the expected text shows which check comes
    // first. The 65-byte blob also has a nonce solved for another blob, yet gets 413, so size is
    // checked before the work. The last case adds one space to the blob, which makes the solved
    // nonce useless.
    const Case cases[] = {
        {body(kToken, good_blob, nonce), 0, ""},
        {"not json", 400, "body is not a JSON object"},
        {"[1,2]", 400, "body is not a JSON object"},
        {body(std::string(64, 'C'), good_blob, nonce), 400, token_text},
        {body(kToken.substr(1), good_blob, nonce), 400, token_text},
        {body(1, good_blob, nonce), 400, token_text},
        {body(kToken, good_blob, "0" + nonce), 400, nonce_text},
        {body(kToken, good_blob, "-" + nonce), 400, nonce_text},
        {body(kToken, good_blob, "+" + nonce), 400, nonce_text},
        {body(kToken, good_blob, nonce + ".0"), 400, nonce_text},
        {body(kToken, good_blob, std::stoi(nonce)), 400, nonce_text},
        {body(kToken, good_blob, ""), 400, nonce_text},
        {body(kToken, good_blob, std::string(21, '9')), 400, nonce_text},
        {body(kToken, "aGVsbG8gcmVsYXk", nonce), 400, blob_text},
        {body(kToken, "", nonce), 400, blob_text},
        {body(kToken, nullptr, nonce), 400, blob_text},
        {body(kToken, to_base64(std::string(65, 'x')), nonce), 413, "blob is larger than 64 bytes"},
        {body(kToken, to_base64(blob + " "), nonce), 422, "proof of work does not reach 16 leading zero bits"},
    };
    for (const Case& item : cases) {
        // Allows 64 decoded bytes and asks 16 bits whatever the size, so the price plays no part
        // in these cases.
        auto checked = check_delivery(item.body, 64, [](std::size_t) { return 16; });
        if (item.status == 0) {
            ASSERT_TRUE(std::holds_alternative<Delivery>(checked)) << item.body;
            EXPECT_EQ(std::get<Delivery>(checked).blob, blob);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<DeliveryRefusal>(checked)) << item.body;
        EXPECT_EQ(std::get<DeliveryRefusal>(checked).status, item.status) << item.body;
        EXPECT_EQ(std::get<DeliveryRefusal>(checked).text, item.text) << item.body;
    }
}

TEST(DeliveryCheck, AsksTheBitsForTheDecodedBlobAndNamesThemWhenShort) {
    const std::string blob = "hello relay";
    // The nonce has to reach 16 bits and no more, because the same body is accepted at 16 and
    // refused at 17 below.
    const std::string body = nlohmann::json{{"token", kToken}, {"blob", to_base64(blob)},
                                            {"nonce", test::solve_pow(kToken, blob, 16, true)}}.dump();
    std::size_t asked = 0;
    // Makes a price callback that also records the size it was asked about. For "hello relay" that
    // must be 11, not the 16 characters of its Base64 text.
    const auto priced_at = [&asked](int bits) {
        return [&asked, bits](std::size_t blob_bytes) {
            asked = blob_bytes;
            return bits;
        };
    };
    EXPECT_TRUE(std::holds_alternative<Delivery>(check_delivery(body, 64, priced_at(16))));
    EXPECT_EQ(asked, blob.size());
    auto refused = check_delivery(body, 64, priced_at(17));
    ASSERT_TRUE(std::holds_alternative<DeliveryRefusal>(refused));
    EXPECT_EQ(std::get<DeliveryRefusal>(refused).status, 422);
    EXPECT_EQ(std::get<DeliveryRefusal>(refused).text, "proof of work does not reach 17 leading zero bits");
    // The refusal carries the needed bits as a number too, so a caller need not read them out of
    // the text.
    EXPECT_EQ(std::get<DeliveryRefusal>(refused).needed_bits, 17);
}

// One bit more per doubling of the frame's bucket above 1 KiB, and one per fifth of the store in use.
TEST(DeliveryPrice, GrowsWithTheFrameBucketAndTheStoresFullness) {
    // The 4-byte prefix counts here as well: 1021 + 4 needs the 2 KiB bucket and costs 1 bit, and
    // 262,140 + 4 fills 256 KiB, eight doublings above 1 KiB. No largest blob is given, so 16 MiB
    // plus the prefix goes on to 32 MiB and 15 bits.
    const struct {
        std::size_t blob;
        int bits;
    } sizes[] = {{1, 0}, {1020, 0}, {1021, 1}, {2044, 1}, {2045, 2}, {262140, 8}, {262141, 9}, {16 * 1024 * 1024, 15}};
    for (const auto& item : sizes) EXPECT_EQ(size_bits(item.blob), item.bits) << item.blob;
    // With a capacity of 1000 each full 200 in use adds a bit, so 799 gives 3 and 800 gives 4. It
    // stays at 4 for a full store and beyond.
    const struct {
        std::uint64_t used;
        int bits;
    } fullness[] = {{0, 0}, {199, 0}, {200, 1}, {399, 1}, {400, 2}, {799, 3}, {800, 4}, {1000, 4}, {5000, 4}};
    for (const auto& item : fullness) EXPECT_EQ(pressure_bits(item.used, 1000), item.bits) << item.used;
    // The base of 16 gets 2 bits because 3000 + 4 needs the 4 KiB bucket, and 2 more because 450
    // of 1000 holds two full fifths.
    EXPECT_EQ(delivery_bits({16, 1000}, 3000, 450), 16 + 2 + 2);
    EXPECT_EQ(delivery_bits({0, 1000}, 10, 0), 0);
}

// Two calls use up the limit of 2 for "a" but leave "b" alone. At 61 seconds both are at least a
// minute old, and the refused calls at 2 and 59 seconds do not hold the next one back.
TEST(RateLimiter, CountsPerMailboxWithinAMinute) {
    RateLimiter limiter(2);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(limiter.allow("a", start));
    EXPECT_TRUE(limiter.allow("a", start + std::chrono::seconds(1)));
    EXPECT_FALSE(limiter.allow("a", start + std::chrono::seconds(2)));
    EXPECT_TRUE(limiter.allow("b", start + std::chrono::seconds(2)));
    EXPECT_FALSE(limiter.allow("a", start + std::chrono::seconds(59)));
    EXPECT_TRUE(limiter.allow("a", start + std::chrono::seconds(61)));
}

// Callers that count only what they stored: a look counts nothing, pending attempts use up room.
TEST(RateLimiter, HasRoomCountsNothingUntilCounted) {
    RateLimiter limiter(2);
    const auto start = std::chrono::steady_clock::now();
    // Five looks exceed the limit of 2, so this would fail if looking counted.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.has_room("a", 0, start));
    EXPECT_TRUE(limiter.has_room("a", 1, start));
    // Two pending attempts already fill the limit although nothing has been counted yet.
    EXPECT_FALSE(limiter.has_room("a", 2, start));
    // Records both at once; from here has_room and allow refuse alike until the minute has passed.
    limiter.count("a", 2, start);
    EXPECT_FALSE(limiter.has_room("a", 0, start + std::chrono::seconds(59)));
    EXPECT_FALSE(limiter.allow("a", start + std::chrono::seconds(59)));
    EXPECT_TRUE(limiter.has_room("a", 0, start + std::chrono::seconds(61)));
}

}  // namespace
}  // namespace hushbox::services
