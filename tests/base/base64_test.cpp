/*
 * Checks the base64 encoder and decoder against published vectors, against each other and against
 * texts that must be refused, then how the caller's limit on decoded bytes applies. The tests
 * share no state.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hushbox::text {
namespace {

// RFC 4648 section 10, "Test Vectors".
TEST(Base64, Rfc4648Vectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [bytes, encoded] : vectors) {
        EXPECT_EQ(base64_encode(bytes), encoded) << bytes;
        auto decoded = base64_decode(encoded, 64);
        ASSERT_TRUE(decoded.ok()) << encoded;
        EXPECT_EQ(decoded.value(), bytes);
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
    // Steps of 37 give the lengths 0, 37, 74 and so on to 222, which leave remainders 0, 1 and 2
    // by three, so each form of padding occurs.
    for (std::size_t length = 0; length <= bytes.size(); length += 37) {
        const std::string part = bytes.substr(bytes.size() - length);
        auto decoded = base64_decode(base64_encode(part), part.size());
        ASSERT_TRUE(decoded.ok()) << length;
        EXPECT_EQ(decoded.value(), part);
    }
}

TEST(Base64, AnythingButCanonicalPaddedTextIsMalformed) {
    // "Zh==" and "Zm9=" have a valid length and alphabet, but their last character sets bits that
    // the padding discards: "h" is 100001, and only its first two bits belong to the byte. The
    // canonical form is "Zg==".
    for (const std::string text : {"Zg", "Zg=", "Zm9", "Z===", "====", "Zg==Zg==", "Zm=v", "Zm9v\n", " Zm9v", "Zm9v-_==", "Zh==",
                                   "Zm9="}) {
        auto decoded = base64_decode(text, 1024);
        ASSERT_FALSE(decoded.ok()) << text;
        EXPECT_EQ(decoded.error(), Base64Fault::malformed) << text;
    }
    // The explicit length keeps the NUL as a fourth character; without it the string would end at
    // "Zm8" and be refused for its length.
    const std::string with_nul("Zm8\0", 4);
    EXPECT_EQ(base64_decode(with_nul, 16).error(), Base64Fault::malformed);
}

TEST(Base64, TheLimitHoldsToTheByteAndIsCheckedBeforeDecoding) {
    EXPECT_TRUE(base64_decode("Zm9vYg==", 4).ok());
    // The text decodes to the four bytes "foob", so a limit of 3 is one short. The limit counts
    // decoded bytes, not the eight characters or the padding.
    EXPECT_EQ(base64_decode("Zm9vYg==", 3).error(), Base64Fault::too_large);
    EXPECT_TRUE(base64_decode("Zm9vYmFy", 6).ok());
    EXPECT_EQ(base64_decode("Zm9vYmFy", 5).error(), Base64Fault::too_large);
    // A long text of characters that are not base64 is refused by its length alone.
    EXPECT_EQ(base64_decode(std::string(4000, '!'), 100).error(), Base64Fault::too_large);
}

}  // namespace
}  // namespace hushbox::text
