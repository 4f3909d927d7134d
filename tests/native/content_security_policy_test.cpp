// The pages' policy for each kind of directory a deployment may name.
#include "config/content_security_policy.hpp"

#include <gtest/gtest.h>

namespace hushbox::config {
namespace {

TEST(ContentSecurityPolicy, ConnectsOnlyToADirectoryThePageFetchesItself) {
    struct Case {
        const char* directory;
        const char* connect_src;
    };
    for (const Case& c : {
             Case{"https://keys.example.org", "connect-src https://keys.example.org;"},
             Case{"https://127.0.0.1:18443", "connect-src https://127.0.0.1:18443;"},
             Case{"https://[::1]:8443/directory/v2", "connect-src https://[::1]:8443;"},
             // Reached through the shell's Tor command, as the relay is: the page connects nowhere.
             Case{"http://vww6ybal4bd7szmgncyruucpgfkqahzddi37ktceo3ah7ngmcopnpyyd.onion", "connect-src 'none';"},
         }) {
        const std::string policy = content_security_policy(c.directory);
        EXPECT_NE(policy.find(c.connect_src), std::string::npos) << c.directory << "\n" << policy;
        EXPECT_EQ(policy.find("connect-src"), policy.rfind("connect-src")) << policy;
        EXPECT_TRUE(policy.starts_with("default-src 'none'; script-src 'self' 'wasm-unsafe-eval';")) << policy;
        EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
        EXPECT_EQ(policy.find("'unsafe-eval'"), std::string::npos) << policy;
    }
}

}  // namespace
}  // namespace hushbox::config
