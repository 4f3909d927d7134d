// The parts the Tor request code takes from a URL: host, explicit port, path and query.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocols/url/url.hpp"

namespace {

using hushbox::url::parse;

struct PartsCase {
    std::string input;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path;
    std::optional<std::string> query;
};

class UrlParts : public testing::TestWithParam<PartsCase> {};

TEST_P(UrlParts, AreSerialised) {
    const PartsCase& expected = GetParam();
    const auto url = parse(expected.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_TRUE(url->has_host());
    EXPECT_EQ(url->hostname(), expected.host);
    EXPECT_EQ(url->explicit_port(), expected.port);
    EXPECT_EQ(url->path(), expected.path);
    EXPECT_EQ(url->has_query(), expected.query.has_value());
    EXPECT_EQ(url->query(), expected.query.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrlParts,
    testing::Values(
        PartsCase{"http://EXAMPLE.onion/v1/poll", "example.onion", std::nullopt, "/v1/poll", std::nullopt},
        PartsCase{"http://relay.onion:80/", "relay.onion", std::nullopt, "/", std::nullopt},
        PartsCase{"https://relay.onion:443/", "relay.onion", std::nullopt, "/", std::nullopt},
        PartsCase{"http://relay.onion:443/", "relay.onion", 443, "/", std::nullopt},
        PartsCase{"http://relay.onion:0080", "relay.onion", std::nullopt, "/", std::nullopt},
        PartsCase{"http://relay.onion:8080?", "relay.onion", 8080, "/", ""},
        PartsCase{"http://user:secret@relay.onion/a?b=c#frag", "relay.onion", std::nullopt, "/a", "b=c"},
        PartsCase{"http://relay.onion/a b/../c/./d?x y'z", "relay.onion", std::nullopt, "/c/d", "x%20y%27z"},
        PartsCase{"http://relay.onion/%2e%2E/%2e/x/.%2e", "relay.onion", std::nullopt, "/", std::nullopt},
        PartsCase{"http://relay.onion\\a\\b", "relay.onion", std::nullopt, "/a/b", std::nullopt},
        PartsCase{"http://\xc3\xa9xample.onion/", "xn--xample-9ua.onion", std::nullopt, "/", std::nullopt},
        PartsCase{"http://192.0x00A80001/", "192.168.0.1", std::nullopt, "/", std::nullopt},
        PartsCase{"http://0300.0250.0.1/", "192.168.0.1", std::nullopt, "/", std::nullopt},
        PartsCase{"http://[0:0:0:0:0:ffff:c0a8:1]:81/", "[::ffff:c0a8:1]", 81, "/", std::nullopt},
        PartsCase{"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]", std::nullopt, "/", std::nullopt},
        PartsCase{"http://[::127.0.0.1]/", "[::7f00:1]", std::nullopt, "/", std::nullopt},
        PartsCase{"foo://Host.Example:21/p?q", "Host.Example", 21, "/p", "q"},
        PartsCase{"file:///C|/dir/../x", "", std::nullopt, "/C:/x", std::nullopt},
        PartsCase{"file://localhost/etc", "", std::nullopt, "/etc", std::nullopt}));

TEST(UrlParts, OpaqueAndHostlessUrlsSayNoHost) {
    const auto mail = parse("mailto:Someone@Example.com?subject=hi");
    ASSERT_TRUE(mail.ok());
    EXPECT_FALSE(mail->has_host());
    EXPECT_TRUE(mail->has_opaque_path());
    EXPECT_EQ(mail->path(), "Someone@Example.com");
    EXPECT_EQ(mail->origin(), "null");

    // The "/." that keeps the path from reading as a host is in the href only.
    const auto hostless = parse("web+demo:/.//not-a-host/?q#f");
    ASSERT_TRUE(hostless.ok());
    EXPECT_FALSE(hostless->has_host());
    EXPECT_EQ(hostless->pathname(), "//not-a-host/");
    EXPECT_EQ(hostless->search(), "?q");
    EXPECT_EQ(hostless->hash(), "#f");
    EXPECT_EQ(hostless->href(), "web+demo:/.//not-a-host/?q#f");

    // Resolved against a base, the "/." comes in only once the path is known to need it.
    const auto base = parse("web+demo:/a/b?x");
    ASSERT_TRUE(base.ok());
    const auto resolved = parse("..//c?y#z", &base.value());
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(resolved->pathname(), "//c");
    EXPECT_EQ(resolved->query(), "y");
    EXPECT_EQ(resolved->href(), "web+demo:/.//c?y#z");
}

TEST(UrlParts, RelativeReferencesResolveAgainstTheBase) {
    const auto base = parse("http://user@example.com:8080/a/b/c?q#f");
    ASSERT_TRUE(base.ok());
    const std::pair<const char*, const char*> cases[] = {
        {"d", "http://user@example.com:8080/a/b/d"},
        {"../d?x", "http://user@example.com:8080/a/d?x"},
        {"/../../d", "http://user@example.com:8080/d"},
        {"?y", "http://user@example.com:8080/a/b/c?y"},
        {"#g", "http://user@example.com:8080/a/b/c?q#g"},
        {"//other/x", "http://other/x"},
        {"https:rel", "https://rel/"},
        {"http:rel", "http://user@example.com:8080/a/b/rel"},
        {"", "http://user@example.com:8080/a/b/c?q"},
    };
    for (const auto& [input, href] : cases) {
        const auto resolved = parse(input, &base.value());
        ASSERT_TRUE(resolved.ok()) << input << ": " << resolved.error();
        EXPECT_EQ(resolved->href(), href) << input;
    }
}

TEST(UrlParts, OriginIsTheTupleForSpecialSchemesAndNullOtherwise) {
    EXPECT_EQ(parse("https://Example.com:443/x")->origin(), "https://example.com");
    EXPECT_EQ(parse("ws://example.com:81/")->origin(), "ws://example.com:81");
    EXPECT_EQ(parse("file:///etc/hosts")->origin(), "null");
    EXPECT_EQ(parse("blob:https://example.com:8443/uuid")->origin(), "https://example.com:8443");
    EXPECT_EQ(parse("blob:ftp://example.com/uuid")->origin(), "null");
}

}  // namespace
