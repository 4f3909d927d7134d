// Runs a web-platform-tests URL data file (urltestdata.json format) against the parser:
// prints each failing entry and ends with "N passed, M failed"; any failure fails the run.
//
//   url_conformance FILE
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "protocols/url/url.hpp"

namespace {

using hushbox::url::Url;
using Json = nlohmann::json;

std::string describe(const Json& entry) {
    std::string text = "input " + Json(entry.at("input")).dump();
    if (entry.contains("base") && !entry.at("base").is_null()) text += " base " + entry.at("base").dump();
    return text;
}

// Empty when the entry passes, else what differed.
std::string check(const Json& entry) {
    const bool expect_failure = entry.value("failure", false);
    hushbox::Result<Url> base_url = hushbox::error("no base");
    const Url* base = nullptr;
    if (entry.contains("base") && !entry.at("base").is_null()) {
        base_url = hushbox::url::parse(entry.at("base").get<std::string>());
        if (!base_url) return expect_failure ? "" : "base failed to parse: " + base_url.error();
        base = &base_url.value();
    }
    const auto parsed = hushbox::url::parse(entry.at("input").get<std::string>(), base);
    if (expect_failure) return parsed ? "expected failure, got " + parsed->href() : "";
    if (!parsed) return "unexpected failure: " + parsed.error();
    const Url& url = parsed.value();
    const std::pair<const char*, std::string> fields[] = {
        {"href", url.href()},         {"protocol", url.protocol()}, {"username", url.username()},
        {"password", url.password()}, {"host", url.host()},         {"hostname", url.hostname()},
        {"port", url.port()},         {"pathname", url.pathname()}, {"search", url.search()},
        {"hash", url.hash()},         {"origin", url.origin()},
    };
    std::string differences;
    for (const auto& [name, actual] : fields) {
        if (!entry.contains(name)) continue;
        const std::string expected = entry.at(name).get<std::string>();
        if (expected != actual) differences += std::string(" ") + name + ": expected " + Json(expected).dump() + ", got " + Json(actual).dump();
    }
    return differences;
}

std::optional<Json> read_json(const char* path) {
    std::ifstream file(path);
    if (!file) {
        std::cerr << "cannot open " << path << "\n";
        return std::nullopt;
    }
    try {
        return Json::parse(file);
    } catch (const Json::exception& e) {
        std::cerr << path << ": " << e.what() << "\n";
        return std::nullopt;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: url_conformance FILE\n";
        return 2;
    }
    const auto entries = read_json(argv[1]);
    if (!entries) return 2;
    int passed = 0, failed = 0;
    for (const Json& entry : *entries) {
        if (!entry.is_object()) continue;  // plain strings are comments
        std::string outcome;
        try {
            outcome = check(entry);
        } catch (const Json::exception& e) {
            outcome = std::string("malformed entry: ") + e.what();
        }
        if (outcome.empty()) {
            ++passed;
        } else {
            ++failed;
            std::cout << "FAIL " << describe(entry) << ":" << outcome << "\n";
        }
    }
    std::cout << passed << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}
