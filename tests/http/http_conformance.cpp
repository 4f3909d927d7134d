// Runs an HTTP/1.x response-head case file (the http1-response-parsing.json format) against
// the parser: prints each failing case and ends with "N passed, M failed".
//
// Two rules of the file's source differ from ours, and the comparison allows for both:
// cases with parser options ("config" not {}) are reported as skipped, because our parser has
// only the default behaviour; and the expected reason is the source's text form, which is ""
// when the raw reason bytes are not valid UTF-8, whereas we give the raw bytes.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/http/response_head.hpp"

namespace {

using namespace hushbox::http;
using Json = nlohmann::json;

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead <= 0xdf ? 2 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

std::string reason_as_text(std::string_view reason) { return is_valid_utf8(reason) ? std::string(reason) : std::string(); }

std::string error_description(const std::string& kind) {
    if (kind == "header name") return "invalid header name";
    if (kind == "header value") return "invalid header value";
    if (kind == "new line") return "invalid new line";
    if (kind == "status") return "invalid response status";
    if (kind == "token") return "invalid token";
    if (kind == "too many headers") return "too many headers";
    if (kind == "version") return "invalid HTTP version";
    return "unknown error kind " + kind;
}

std::string outcome_name(const HeadParse& parse) {
    if (std::holds_alternative<ResponseHead>(parse)) return "complete";
    if (std::holds_alternative<NeedMoreBytes>(parse)) return "partial";
    return "error (" + std::string(std::get<HeadError>(parse).description) + ")";
}

template <class T>
void compare(std::string& differences, const char* field, const T& expected, const T& actual) {
    if (expected != actual) differences += std::string(" ") + field + ": expected " + Json(expected).dump() + ", got " + Json(actual).dump();
}

// Empty when the case passes, else what differed.
std::string check(const Json& test) {
    const std::string bytes = from_hex(test.at("rawHex").get<std::string>());
    std::vector<Header> storage(test.at("maxHeaders").get<std::size_t>());
    const HeadParse parse = parse_response_head(bytes, storage);
    const Json& expected = test.at("expected");
    const std::string outcome = expected.at("outcome").get<std::string>();
    std::string differences;
    if (outcome == "partial") {
        if (!std::holds_alternative<NeedMoreBytes>(parse)) return " expected partial, got " + outcome_name(parse);
    } else if (outcome == "error") {
        const std::string description = error_description(expected.at("error").get<std::string>());
        const auto* failure = std::get_if<HeadError>(&parse);
        if (!failure) return " expected error (" + description + "), got " + outcome_name(parse);
        compare(differences, "error", description, std::string(failure->description));
    } else {
        const auto* head = std::get_if<ResponseHead>(&parse);
        if (!head) return " expected complete, got " + outcome_name(parse);
        compare(differences, "consumed", expected.at("consumed").get<std::size_t>(), head->length);
        compare(differences, "version", expected.at("version").get<int>(), head->minor_version);
        compare(differences, "code", expected.at("code").get<int>(), static_cast<int>(head->status));
        compare(differences, "reason", expected.at("reason").get<std::string>(), reason_as_text(head->reason));
        compare(differences, "headerCount", expected.at("headerCount").get<std::size_t>(), head->headers.size());
        Json actual_headers = Json::array();
        for (const Header& header : head->headers) actual_headers.push_back({{"name", header.name}, {"value", header.value}});
        compare(differences, "headers", expected.at("headers").dump(), actual_headers.dump());
    }
    return differences;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: http_conformance FILE\n";
        return 2;
    }
    std::ifstream file(argv[1]);
    if (!file) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 2;
    }
    Json document;
    try {
        document = Json::parse(file);
    } catch (const Json::exception& e) {
        std::cerr << "not an HTTP response-head case file: " << e.what() << "\n";
        return 2;
    }
    int passed = 0, failed = 0;
    for (const Json& test : document.value("cases", Json::array())) {
        const std::string name = test.value("name", "(unnamed)");
        if (test.contains("config") && !test.at("config").empty()) {
            std::cout << "SKIP " << name << ": parser options " << test.at("config").dump() << "\n";
            continue;
        }
        std::string outcome;
        try {
            outcome = check(test);
        } catch (const std::exception& e) {
            outcome = std::string(" malformed case: ") + e.what();
        }
        if (outcome.empty()) {
            ++passed;
        } else {
            ++failed;
            std::cout << "FAIL " << name << ":" << outcome << "\n";
        }
    }
    std::cout << passed << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}
