// Response heads: views into the input, "partial" until the blank line, the field cap and the
// malformed forms the default parser refuses.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "protocols/http/response_head.hpp"

namespace {

using namespace hushbox::http;

// Covers an ordinary value, an empty one, and one with spaces and tabs on both sides but a space
// inside that must survive trimming.
constexpr std::string_view kHead =
    "HTTP/1.1 404 Not Found\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "X-Empty:\r\n"
    "X-Padded: \t spaced value \t \r\n"
    "\r\n";

TEST(ResponseHead, CompleteHeadPointsIntoTheInputAndStopsAtTheBlankLine) {
    // The body holds a blank line of its own, so a parser that stopped at the last one instead of
    // the first would report too great a length.
    const std::string bytes = std::string(kHead) + "body bytes\r\n\r\n";
    std::array<Header, 32> storage;
    const HeadParse parse = parse_response_head(bytes, storage);
    const auto* head = std::get_if<ResponseHead>(&parse);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->length, kHead.size());
    EXPECT_EQ(head->minor_version, 1);
    EXPECT_EQ(head->status, 404);
    EXPECT_EQ(head->reason, "Not Found");
    // An assertion rather than an expectation, because the indexing below needs three fields.
    ASSERT_EQ(head->headers.size(), 3u);
    EXPECT_EQ(head->headers[0].name, "Content-Type");
    EXPECT_EQ(head->headers[0].value, "text/plain; charset=utf-8");
    EXPECT_EQ(head->headers[1].value, "");
    EXPECT_EQ(head->headers[2].value, "spaced value");
    // Comparing addresses, not text, proves that the fields are views into bytes and not copies.
    // It holds for the empty value of X-Empty too, whose view must still lie within the head.
    for (const Header& header : head->headers) {
        EXPECT_GE(header.name.data(), bytes.data());
        EXPECT_LE(header.value.data() + header.value.size(), bytes.data() + head->length);
    }
}

TEST(ResponseHead, EveryProperPrefixNeedsMoreBytes) {
    std::array<Header, 32> storage;
    // The second head takes the lenient forms together: blank lines before the status line, bare
    // line feeds as line ends, and no reason.
    for (const std::string_view head : {kHead, std::string_view("\n\r\nHTTP/1.0 200\nA: b\n\n")}) {
        // Starts with empty input and stops one byte short of the whole head: for the 22-byte
        // second head, lengths 0 to 21.
        for (std::size_t length = 0; length < head.size(); ++length) {
            const HeadParse parse = parse_response_head(head.substr(0, length), storage);
            EXPECT_TRUE(std::holds_alternative<NeedMoreBytes>(parse)) << "prefix of " << length << " bytes";
        }
        // The whole head parses, so the prefixes were partial only for want of bytes. Storage is
        // reused from call to call, so leftovers from an earlier parse must not matter.
        EXPECT_TRUE(std::holds_alternative<ResponseHead>(parse_response_head(head, storage)));
    }
}

TEST(ResponseHead, FieldCapIsTheStorageSize) {
    std::string bytes = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 32; ++i) bytes += "Field-" + std::to_string(i) + ": v\r\n";
    bytes += "\r\n";
    // The same 32 fields meet room for 32 and for 31, which pins the limit to the exact count. The
    // empty vector is for a head without fields.
    std::vector<Header> exactly(32), one_short(31), none;
    const HeadParse fits = parse_response_head(bytes, exactly);
    ASSERT_TRUE(std::holds_alternative<ResponseHead>(fits));
    // The last slot holding the last field shows that the storage was filled to its end.
    EXPECT_EQ(std::get<ResponseHead>(fits).headers.back().name, "Field-31");

    const HeadParse over = parse_response_head(bytes, one_short);
    ASSERT_TRUE(std::holds_alternative<HeadError>(over));
    EXPECT_EQ(std::get<HeadError>(over).description, "too many headers");

    // No storage is no error in itself: the cap matters only once a field needs a slot. This
    // status line also ends right after the code, with no space or reason.
    EXPECT_TRUE(std::holds_alternative<ResponseHead>(parse_response_head("HTTP/1.1 204\r\n\r\n", none)));
}

// bytes owns its text with an explicit length, so a case can contain a NUL. description only views
// its text, so it should be given a string literal.
struct MalformedCase {
    std::string bytes;
    std::string_view description;
};

class MalformedHead : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedHead, IsRefusedWithItsDescription) {
    std::array<Header, 32> storage;
    const HeadParse parse = parse_response_head(GetParam().bytes, storage);
    const auto* failure = std::get_if<HeadError>(&parse);
    // Stops here if the parse gave anything but an error, since failure is dereferenced next.
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->description, GetParam().description);
}

// The description depends on where parsing stopped, not on the offending byte: a stray carriage
// return is reported as a status, new line, name or value error according to its position. A
// folded line such as " c" is read as the start of a new field, hence "invalid header name". Cases
// with a NUL pass a length because a plain literal would end there: in the first, 17 bytes of
// status line and 10 after it make 27.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedHead,
    testing::Values(
        MalformedCase{"HTTP/2.0 200 OK\r\n\r\n", "invalid HTTP version"},
        MalformedCase{"HTTP/1.2 200 OK\r\n\r\n", "invalid HTTP version"},
        MalformedCase{"http/1.1 200 OK\r\n\r\n", "invalid HTTP version"},
        MalformedCase{"HTTP/1.1\t200 OK\r\n\r\n", "invalid HTTP version"},
        MalformedCase{"HTTP/1.1 20 OK\r\n\r\n", "invalid response status"},
        MalformedCase{"HTTP/1.1 2000 OK\r\n\r\n", "invalid response status"},
        MalformedCase{"HTTP/1.1 2x0 OK\r\n\r\n", "invalid response status"},
        MalformedCase{"HTTP/1.1 200 O\x7fK\r\n\r\n", "invalid response status"},
        MalformedCase{"HTTP/1.1 200 OK\rX\n\r\n", "invalid response status"},
        MalformedCase{"\rHTTP/1.1 200 OK\r\n\r\n", "invalid new line"},
        MalformedCase{"HTTP/1.1 200 OK\r\n\rX", "invalid new line"},
        MalformedCase{"HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n", "invalid header name"},
        MalformedCase{"HTTP/1.1 200 OK\r\n A: b\r\n\r\n", "invalid header name"},
        MalformedCase{"HTTP/1.1 200 OK\r\nA : b\r\n\r\n", "invalid header name"},
        MalformedCase{"HTTP/1.1 200 OK\r\nNo-Colon\r\n\r\n", "invalid header name"},
        MalformedCase{"HTTP/1.1 200 OK\r\n: value\r\n\r\n", "invalid header name"},
        MalformedCase{std::string("HTTP/1.1 200 OK\r\nA\0B: c\r\n\r\n", 27), "invalid header name"},
        MalformedCase{"HTTP/1.1 200 OK\r\nA\rB: c\r\n\r\n", "invalid header name"},
        MalformedCase{std::string("HTTP/1.1 200 OK\r\nA: b\0c\r\n\r\n", 26), "invalid header value"},
        MalformedCase{"HTTP/1.1 200 OK\r\nA: b\rc\r\n\r\n", "invalid header value"},
        MalformedCase{"HTTP/1.1 200 OK\r\nA: a long enough value for a word\x7f\r\n\r\n", "invalid header value"}));

TEST(ResponseHead, ArbitraryBytesNeverReadPastTheInput) {
    // Each input lives in its own exactly-sized heap block, so a sanitizer build catches any over-read.
    std::mt19937 random(4242);
    // Drawn mostly from characters that real heads use, so that random inputs have a chance to get
    // past the first checks. The explicit length keeps the NUL and what follows it.
    const std::string alphabet = std::string("HTTP/1.0 200\r\n:\t a\0\x7f\xff", 22);
    std::array<Header, 4> storage;
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 39, so empty input is tried as well. The fixed seed makes a
        // failing round repeatable.
        const std::size_t length = random() % 40;
        std::vector<char> bytes(length);
        for (char& byte : bytes) byte = alphabet[random() % alphabet.size()];
        const HeadParse parse = parse_response_head(std::string_view(bytes.data(), bytes.size()), storage);
        // Any of the three outcomes is acceptable for random bytes. Only a complete head claims a
        // length, and that must not exceed the input.
        if (const auto* head = std::get_if<ResponseHead>(&parse)) {
            EXPECT_LE(head->length, length);
        }
    }
}

}  // namespace
