// The test build's flavour: its own pages, the deployment's torrc lines and certificate from the
// environment, WebDriver and the test-only commands always.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/flavour.hpp"

namespace hushbox {
namespace {

namespace fs = std::filesystem;

TEST(TestFlavour, TakesTheDeploymentsSettingsFromTheEnvironment) {
    char folder_template[] = "/tmp/hb-flavour-XXXXXX";
    ASSERT_NE(::mkdtemp(folder_template), nullptr);
    const fs::path folder = folder_template;
    const fs::path torrc = folder / "client.torrc";
    std::ofstream(torrc) << "TestingTorNetwork 1\n\nDirAuthority test 127.0.0.1:5000 AAAA\n";
    ::setenv("HUSHBOX_TEST_TORRC", torrc.c_str(), 1);
    ::setenv("HUSHBOX_TEST_TLS_CERT", (folder / "server.crt").c_str(), 1);
    ::setenv("HUSHBOX_TEST_REPORT_LOAD", "", 1);  // set at all is enough
    ::unsetenv("HUSHBOX_TEST_BREAK_CONTEXT");

    const Flavour& test = flavour();
    EXPECT_EQ(test.pages, &config::compiled_test_assets());
    EXPECT_EQ(test.extra_torrc_lines,
              (std::vector<std::string>{"TestingTorNetwork 1", "DirAuthority test 127.0.0.1:5000 AAAA"}));
    EXPECT_EQ(test.shell.trusted_certificate, folder / "server.crt");
    EXPECT_TRUE(test.shell.webdriver);
    EXPECT_TRUE(test.shell.report_load);
    EXPECT_TRUE(test.shell.test_commands);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace hushbox
