// SOCKS5 messages: the CONNECT request, reply lengths by address type, and the reply-code
// texts checked against the reply-code vector file.
#include "platform/tor/socks5.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <fstream>

namespace hushbox::tor_layer {
namespace {

// IP literals go out as address type 3 too, as text: the host is never turned into a binary
// address.
TEST(Socks5, ConnectRequestCarriesTheHostAsADomainName) {
    struct Case {
        std::string host;
        std::uint16_t port;
    };
    // 255 bytes is the longest host the single length byte can describe. The ports exercise both
    // bytes: 8080 is 0x1F 0x90, 65535 fills both, and 1 leaves the high byte zero.
    for (const Case& c : {Case{"example.onion", 80}, Case{"127.0.0.1", 8080}, Case{"::1", 443}, Case{"a", 65535},
                          Case{std::string(255, 'x'), 1}}) {
        auto request = socks5::connect_request(c.host, c.port);
        ASSERT_TRUE(request) << c.host;
        // Built from single characters because the request holds a zero byte, which would end a C
        // string early.
        std::string expected{'\x05', '\x01', '\x00', '\x03', char(c.host.size())};
        expected += c.host;
        expected += char(c.port >> 8);
        expected += char(c.port & 0xFF);
        EXPECT_EQ(*request, expected) << c.host;
    }
}

// Both sides of the length byte's range: 0 names no host, and 256 would wrap to 0 if it were cut
// to one byte.
TEST(Socks5, ConnectRequestRefusesHostsThatDoNotFit) {
    EXPECT_EQ(socks5::connect_request("", 80).error(), "empty host name");
    EXPECT_EQ(socks5::connect_request(std::string(256, 'x'), 80).error(), "host name longer than 255 bytes");
}

// Five bytes are enough to know the whole reply's length, since for a domain name the fifth is the
// name's length. The total is 4 header bytes, the address and 2 port bytes: IPv4 4+4+2=10, IPv6
// 4+16+2=22, a 13-byte name 4+1+13+2=20, an empty name 7.
TEST(Socks5, ReplyLengthFollowsTheAddressType) {
    struct Case {
        std::array<std::uint8_t, 5> prefix;
        std::size_t length;
    };
    for (const Case& c : {Case{{5, 0, 0, 1, 127}, 10}, Case{{5, 0, 0, 4, 0}, 22}, Case{{5, 0, 0, 3, 13}, 20},
                          Case{{5, 0, 0, 3, 0}, 7}}) {
        auto length = socks5::connect_reply_length(c.prefix);
        ASSERT_TRUE(length) << int(c.prefix[3]);
        EXPECT_EQ(*length, c.length) << int(c.prefix[3]);
    }
}

TEST(Socks5, MalformedRepliesAreRefused) {
    EXPECT_EQ(socks5::connect_reply_length(std::array<std::uint8_t, 5>{4, 0, 0, 1, 0}).error(),
              "the SOCKS proxy answered with an unexpected protocol version");
    EXPECT_EQ(socks5::connect_reply_length(std::array<std::uint8_t, 5>{5, 0, 0, 9, 0}).error(),
              "the SOCKS proxy answered with an unknown address type");
    // 0xFF is the proxy's way to say that it accepts none of the offered methods; the next case
    // has the wrong version.
    EXPECT_FALSE(socks5::check_method_reply(std::array<std::uint8_t, 2>{5, 0xFF}));
    EXPECT_FALSE(socks5::check_method_reply(std::array<std::uint8_t, 2>{4, 0}));
    EXPECT_TRUE(socks5::check_method_reply(std::array<std::uint8_t, 2>{5, 0}));
}

// A missing or broken file makes parse throw, so the test fails instead of passing with no vectors
// checked.
nlohmann::json reply_code_vectors() {
    std::ifstream file(std::string(HUSHBOX_TOR_TEST_DATA) + "/socks5-reply-codes.json");
    return nlohmann::json::parse(file);
}

// The second letter decides: a lower-case one marks an ordinary word, an upper-case one an
// acronym.
std::string lower_first_word(std::string text) {
    // "Network unreachable" reads "network unreachable" mid-sentence; "TTL expired" keeps its acronym.
    if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1])))
        text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(Socks5, ReplyCodeTextsFollowTheVectorFile) {
    const auto vectors = reply_code_vectors();
    for (const auto& code : vectors["standard"]) {
        EXPECT_EQ(socks5::describe_reply_code(code["code"].get<std::uint8_t>()),
                  lower_first_word(code["meaning"].get<std::string>()))
            << code["hex"];
    }
    // Tor's extended codes read best by their short names.
    for (const auto& code : vectors["torExtended"]) {
        EXPECT_EQ(socks5::describe_reply_code(code["code"].get<std::uint8_t>()), lower(code["name"].get<std::string>()))
            << code["hex"];
    }
    // Spelled out here, so one text is pinned independently of the vector file and of lower().
    EXPECT_EQ(socks5::describe_reply_code(0xF0), "onion service descriptor can not be found");
}

// The address type here is a valid IPv4 one, so the error can only come from the reply code, which
// takes precedence over a length.
TEST(Socks5, FailureRepliesReportTheirCodeAndUnknownCodesAreGenericFailures) {
    EXPECT_EQ(socks5::connect_reply_length(std::array<std::uint8_t, 5>{5, 0xF0, 0, 1, 0}).error(),
              "onion service descriptor can not be found");
    EXPECT_EQ(socks5::connect_reply_length(std::array<std::uint8_t, 5>{5, 0xF6, 0, 1, 0}).error(),
              "onion service invalid address");
    // 0x09 is the first code after the standard ones, and 0xEF lies just below 0xF0, the first
    // extended one. The two hex digits are padded, so 9 reads 0x09.
    for (std::uint8_t code : {0x09, 0xEF, 0xF8, 0xFF}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "SOCKS failure with unknown reply code 0x%02X", code);
        EXPECT_EQ(socks5::describe_reply_code(code), expected);
    }
}

}  // namespace
}  // namespace hushbox::tor_layer
