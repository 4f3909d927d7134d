// Any bytes give a URL or a failure, and a URL's href parses again to the same href.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <random>
#include <string>

#include "protocols/url/url.hpp"

namespace {

using hushbox::url::parse;

// ASSERT_TRUE needs a void function and returns from this helper alone, so after a failed reparse
// the calling loop still goes on to its next input.
void expect_href_round_trips(const hushbox::url::Url& url) {
    const auto again = parse(url.href());
    ASSERT_TRUE(again.ok()) << url.href() << ": " << again.error();
    EXPECT_EQ(again->href(), url.href());
}

TEST(UrlRobustness, EveryConformanceHrefParsesToItself) {
    std::ifstream file(HUSHBOX_URL_TEST_DATA);
    ASSERT_TRUE(file) << HUSHBOX_URL_TEST_DATA;
    const auto entries = nlohmann::json::parse(file);
    int round_tripped = 0;
    for (const auto& entry : entries) {
        // Array elements that are not objects carry no test case, and an entry without a "failure"
        // key counts as expected to parse.
        if (!entry.is_object() || entry.value("failure", false)) continue;
        std::optional<hushbox::url::Url> base;
        if (!entry.at("base").is_null()) base = parse(entry.at("base").get<std::string>()).value();
        const auto url = parse(entry.at("input").get<std::string>(), base ? &*base : nullptr);
        // A rejected input is skipped without failing the test, since only the round trip is
        // checked here.
        if (!url) continue;
        expect_href_round_trips(url.value());
        ++round_tripped;
    }
    // Without this, a run that skipped every entry would pass.
    EXPECT_GT(round_tripped, 0);
}

TEST(UrlRobustness, ArbitraryBytesGiveAValueOrAFailure) {
    // Bytes drawn mostly from the characters the parser treats specially, so the states are reached.
    const std::string alphabet = std::string(":/\\?#@[].%%25xX0019aZ \t\n\r\0\x7f\x80\xc3\xa9\xef\xbc\x8e\xff", 36) + "htpsfile";
    // The fixed seed and plain modulo draws repeat the same inputs on each run.
    std::mt19937 random(20261216);
    const std::string prefixes[] = {"", "http://", "file:", "foo://", "http://[", "https://a:"};
    for (int round = 0; round < 20000; ++round) {
        // The divisor must match the number of prefixes; round 8 takes index 2, "file:".
        std::string input = prefixes[round % 6];
        // Lengths run from 0 to 23, so a bare prefix is also tried.
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) input.push_back(alphabet[random() % alphabet.size()]);
        const auto url = parse(input);
        if (url) expect_href_round_trips(url.value());
        else EXPECT_FALSE(url.error().empty());
    }
}

TEST(UrlRobustness, EmbeddedNulAndInvalidUtf8AreEncodedNotTruncated) {
    const auto url = parse(std::string("http://h/a\0b\xff?\0#\xc3", 19));
    ASSERT_TRUE(url.ok()) << url.error();
    // Bytes that are not valid UTF-8 keep their own values, 0xFF as %FF, instead of becoming an
    // encoded U+FFFD.
    EXPECT_EQ(url->href(), "http://h/a%00b%FF?%00#%C3");
}

}  // namespace
