#pragma once
// What only the test build switches on in the shell; the product leaves every one of them off.
#include <filesystem>
#include <optional>

namespace hushbox::shell {

struct TestControls {
    // The local deployment's directory certificate, trusted for exactly its host (127.0.0.1).
    std::optional<std::filesystem::path> trusted_certificate;
    // WebDriver sessions drive the main view; closing that view ends the process.
    bool webdriver = false;
    // "load-finished" on stdout when a page has loaded: the start-up benchmark times exec to it.
    bool report_load = false;
    // Bridge commands for the tests alone (test_use_webkit_defaults).
    bool test_commands = false;
};

}  // namespace hushbox::shell
