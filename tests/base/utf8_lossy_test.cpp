#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace hushbox::text {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpartOnce) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x94\x92", "\xF0\x9F\x94\x92"},
        {"a\xFF" "b", "a" + fffd + "b"},
        {"\xC3", fffd},                                  // truncated two-byte sequence
        {"\xE2\x82", fffd},                              // truncated three-byte sequence is one subpart
        {"\xE2\x82" "A", fffd + "A"},
        {"\xC0\xAF", fffd + fffd},                       // overlong lead bytes are never valid
        {"\xED\xA0\x80", fffd + fffd + fffd},            // surrogates are not UTF-8
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\x80\x80", fffd + fffd},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.input), c.expected);
}

}  // namespace
}  // namespace hushbox::text
