// Every failure of the URL Standard's parser maps to one of the parser's fixed descriptions.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <string>

#include "protocols/url/url.hpp"

namespace {

using hushbox::url::parse;

struct FailureCase {
    std::string input;
    std::string description;
};

class UrlFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(UrlFailure, GivesItsDescription) {
    const auto parsed = parse(GetParam().input);
    ASSERT_FALSE(parsed.ok()) << parsed->href();
    EXPECT_EQ(parsed.error(), GetParam().description);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlFailure,
    testing::Values(
        // host-missing: a special URL without a host, or credentials with nothing after them
        FailureCase{"http://", "empty host"}, FailureCase{"https://user@/path", "empty host"},
        FailureCase{"http://user:pass@", "empty host"}, FailureCase{"http://:80/", "empty host"},
        FailureCase{"ws:?q", "empty host"},
        // domain-to-ASCII failures, including text that is not UTF-8 once percent-decoded
        FailureCase{"http://\xef\xbf\xbd/", "invalid international domain name"},
        FailureCase{"http://%ff.example/", "invalid international domain name"},
        FailureCase{"http://\xff\xfe/", "invalid international domain name"},
        FailureCase{"https://\xc2\xad/", "invalid international domain name"},
        // port-invalid and port-out-of-range
        FailureCase{"http://example.com:65536/", "invalid port number"},
        FailureCase{"http://example.com:8o/", "invalid port number"},
        FailureCase{"http://example.com:-1/", "invalid port number"},
        FailureCase{"http://example.com:99999999999999999999/", "invalid port number"},
        // ipv4-too-many-parts, ipv4-non-numeric-part, ipv4-out-of-range-part
        FailureCase{"http://1.2.3.4.5/", "invalid IPv4 address"},
        FailureCase{"http://1.2.3.09/", "invalid IPv4 address"},
        FailureCase{"http://256.0.0.1/", "invalid IPv4 address"},
        FailureCase{"http://0x100000000/", "invalid IPv4 address"},
        FailureCase{"http://1.2.65536/", "invalid IPv4 address"},
        FailureCase{"http://foo.0x/", "invalid IPv4 address"},
        // IPv6-unclosed and every other IPv6 parse failure
        FailureCase{"http://[::1/", "invalid IPv6 address"}, FailureCase{"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
        FailureCase{"http://[::1.2.3.256]/", "invalid IPv6 address"}, FailureCase{"foo://[zz]/", "invalid IPv6 address"},
        FailureCase{"http://[:1]/", "invalid IPv6 address"}, FailureCase{"http://[1::2::3]/", "invalid IPv6 address"},
        // domain-invalid-code-point and host-invalid-code-point (opaque hosts)
        FailureCase{"http://exa mple.com/", "invalid domain character"},
        FailureCase{"http://a%00b/", "invalid domain character"},
        FailureCase{"http://a%25b/", "invalid domain character"},
        FailureCase{std::string("http://a\0b/", 11), "invalid domain character"},
        FailureCase{"http://\xef\xbc\x85\xef\xbc\x94\xef\xbc\x91.com/", "invalid domain character"},
        FailureCase{"foo://a<b/", "invalid domain character"}, FailureCase{"foo://a^b/", "invalid domain character"},
        // missing-scheme-non-relative-URL
        FailureCase{"/relative/path", "relative URL without a base"}, FailureCase{"", "relative URL without a base"},
        FailureCase{"1http://example.com/", "relative URL without a base"}));

TEST(UrlFailure, RelativeAgainstOpaquePathBaseHasNoBase) {
    const auto base = parse("mailto:someone@example.com");
    ASSERT_TRUE(base.ok());
    EXPECT_EQ(parse("other", &base.value()).error(), "relative URL without a base");
    EXPECT_EQ(parse("#frag", &base.value())->href(), "mailto:someone@example.com#frag");
}

TEST(UrlFailure, InputsOver4GiBAreRefusedBeforeTheyAreRead) {
    // Untouched anonymous pages cost no memory; the parser must decide from the length alone.
    const std::size_t length = std::size_t{1} << 32;
    void* pages = mmap(nullptr, length + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    const auto parsed = parse(std::string_view(static_cast<const char*>(pages), length + 1));
    munmap(pages, length + 1);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), "URLs more than 4 GB are not supported");
}

}  // namespace
