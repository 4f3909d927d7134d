// Host names through domain-to-ASCII: which checks of UTS #46 the URL Standard keeps, which it
// turns off, and the ASCII domains it takes as they are.
#include <gtest/gtest.h>

#include <string>

#include "protocols/url/url.hpp"

namespace {

using hushbox::url::parse;

struct HostCase {
    std::string input;
    std::string hostname;
};

class IdnaHost : public testing::TestWithParam<HostCase> {};

TEST_P(IdnaHost, BecomesItsAsciiForm) {
    const auto url = parse(GetParam().input);
    ASSERT_TRUE(url.ok()) << GetParam().input << ": " << url.error();
    EXPECT_EQ(url->hostname(), GetParam().hostname);
}

const std::string kLongLabel(70, 'a');

INSTANTIATE_TEST_SUITE_P(
    Table, IdnaHost,
    testing::Values(
        // Symbols are valid in UTS #46 although IDNA2008 disallows them; deviations are kept.
        HostCase{"http://\xe2\x98\x83.example/", "xn--n3h.example"},
        HostCase{"http://fa\xc3\x9f.de/", "xn--fa-hia.de"},
        // Mapping: case, full-width letters and the ideographic full stop as a separator.
        HostCase{"http://\xc3\x89XAMPLE\xe3\x80\x82\xef\xbd\x83\xef\xbd\x8f\xef\xbd\x8d/", "xn--xample-9ua.com"},
        // CheckHyphens and VerifyDnsLength are off: hyphens anywhere, empty and long labels.
        HostCase{"http://-\xc3\xa9-.example/", "xn-----bja.example"},
        HostCase{"http://ab--\xc3\xa9/", "xn--ab---epa"},
        HostCase{"http://\xc3\xa9..example./", "xn--9ca..example."},
        HostCase{"http://\xc3\xa9" + kLongLabel + "/", "xn--" + kLongLabel + "-9cg"},
        // An ASCII domain is only lower-cased, even where ToASCII would refuse a label: this
        // one is Punycode for full-width "www", characters that are mapped, not valid.
        HostCase{"http://XN--8I7CAA.example/", "xn--8i7caa.example"},
        HostCase{"http://a.b.c.xn--pokxncvks/", "a.b.c.xn--pokxncvks"}, HostCase{"http://xn--a/", "xn--a"},
        HostCase{"http://xn--/", "xn--"}, HostCase{"http://%78n--a.example/", "xn--a.example"},
        // The same A-label is fine when the rest of the domain is international.
        HostCase{"http://xn--n3h.\xc3\xa9/", "xn--n3h.xn--9ca"}));

struct RefusedCase {
    std::string input;
    std::string description;
};

class IdnaRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(IdnaRefused, GivesItsDescription) {
    const auto url = parse(GetParam().input);
    ASSERT_FALSE(url.ok()) << GetParam().input << " gave " << url->href();
    EXPECT_EQ(url.error(), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IdnaRefused,
    testing::Values(
        // CheckBidi: a label that starts left-to-right may not hold right-to-left letters.
        RefusedCase{"http://a\xd7\x90.example/", "invalid international domain name"},
        // CheckJoiners: ZERO WIDTH NON-JOINER outside the contexts that allow it.
        RefusedCase{"http://a\xe2\x80\x8c" "b.example/", "invalid international domain name"},
        // A label may not start with a combining mark.
        RefusedCase{"http://\xcc\x81" "a.example/", "invalid international domain name"},
        // Disallowed code points, and bytes that are not UTF-8 (read as U+FFFD).
        RefusedCase{"http://a\xef\xb7\x90.example/", "invalid international domain name"},
        RefusedCase{"http://a%ed%a0%80.example/", "invalid international domain name"},
        // In an international domain an A-label must decode to a valid label.
        RefusedCase{"http://xn--a.\xc3\xa9/", "invalid international domain name"},
        RefusedCase{"http://xn--8i7caa.\xc3\xa9/", "invalid international domain name"},
        // Mapping leaves nothing, or leaves a code point that no domain may hold.
        RefusedCase{"http://\xc2\xad/", "invalid international domain name"},
        RefusedCase{"http://a\xef\xbc\x85" "b.\xc3\xa9/", "invalid domain character"}));

}  // namespace
