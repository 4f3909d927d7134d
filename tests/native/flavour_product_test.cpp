// The product's flavour is its own pages and nothing else, whatever the environment says.
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/flavour.hpp"

namespace hushbox {
namespace {

TEST(ProductFlavour, IgnoresEveryTestSetting) {
    ::setenv("HUSHBOX_TEST_TORRC", "/dev/null", 1);
    ::setenv("HUSHBOX_TEST_TLS_CERT", "/etc/ssl/certs/ca-certificates.crt", 1);
    ::setenv("HUSHBOX_TEST_REPORT_LOAD", "1", 1);
    ::setenv("HUSHBOX_TEST_BREAK_CONTEXT", "1", 1);
    const Flavour& product = flavour();
    EXPECT_EQ(product.pages, &config::compiled_assets());
    EXPECT_TRUE(product.extra_torrc_lines.empty());
    EXPECT_FALSE(product.shell.trusted_certificate);
    EXPECT_FALSE(product.shell.webdriver);
    EXPECT_FALSE(product.shell.report_load);
    EXPECT_FALSE(product.shell.test_commands);
}

}  // namespace
}  // namespace hushbox
