// Runs an HTTP/1.x response-head case file (the http1-response-parsing.json format) against
// the parser: prints each failing case and ends with "N passed, M failed".
//
// The file writes bytes as text read as Latin-1 (one code point per byte; "rawHex" is the exact
// input), so header names, values and reasons are compared in that form: each byte we give back
// becomes the code point of its value, and any byte from 0x00 to 0xFF prints as a plain mismatch.
//
// Two rules of the file's source differ from ours, and the comparison allows for both:
// cases with parser options ("config" not {}) are reported as skipped, because our parser has
// only the default behaviour; and the source gives the reason as "" when its raw bytes are not
// valid UTF-8, whereas we give the raw bytes.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "protocols/http/response_head.hpp"
#include "base/utf8.hpp"

namespace {

using namespace hushbox::http;
using Json = nlohmann::json;

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The vector files' text form of raw bytes.
std::string as_latin1(std::string_view bytes) {
    std::string text;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x80) {
            text.push_back(byte);
        } else {
            text.push_back(static_cast<char>(0xc0 | value >> 6));
            text.push_back(static_cast<char>(0x80 | (value & 0x3f)));
        }
    }
    return text;
}

bool reason_matches(const std::string& expected, std::string_view reason) {
    return expected == as_latin1(reason) || (expected.empty() && hushbox::text::utf8_lossy(reason) != reason);
}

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
        const std::string reason = expected.at("reason").get<std::string>();
        if (!reason_matches(reason, head->reason)) compare(differences, "reason", reason, as_latin1(head->reason));
        compare(differences, "headerCount", expected.at("headerCount").get<std::size_t>(), head->headers.size());
        Json actual_headers = Json::array();
        for (const Header& header : head->headers) {
            actual_headers.push_back({{"name", as_latin1(header.name)}, {"value", as_latin1(header.value)}});
        }
        compare(differences, "headers", expected.at("headers"), actual_headers);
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
