#include <cstdlib>
#include <fstream>
#include <string_view>

#include "lib/flavour.hpp"

namespace hushbox {
namespace {

const char* nonempty_variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// The local deployment names a file of torrc lines that point tor at the private test network.
std::vector<std::string> torrc_lines_of(const char* path) {
    std::vector<std::string> lines;
    if (!path) return lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// Pages with no file at all: lets the end-to-end suite see the start-up failure of a broken build.
const config::AssetStore no_pages{};

Flavour test_flavour() {
    const char* broken = std::getenv("HUSHBOX_TEST_BREAK_CONTEXT");
    Flavour made;
    made.pages = broken && std::string_view(broken) == "1" ? &no_pages : &config::compiled_test_assets();
    made.extra_torrc_lines = torrc_lines_of(nonempty_variable("HUSHBOX_TEST_TORRC"));
    if (const char* certificate = nonempty_variable("HUSHBOX_TEST_TLS_CERT")) made.shell.trusted_certificate = certificate;
    made.shell.webdriver = true;
    made.shell.report_load = std::getenv("HUSHBOX_TEST_REPORT_LOAD") != nullptr;
    made.shell.test_commands = true;
    return made;
}

}  // namespace

const Flavour& flavour() {
    static const Flavour test = test_flavour();
    return test;
}

}  // namespace hushbox
