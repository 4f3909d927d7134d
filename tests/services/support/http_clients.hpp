#pragma once
// HTTP clients for the contract tests: the directory over HTTPS trusting exactly the test CA,
// the relay over plain HTTP; both on the loopback address.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace hushbox::test {

std::unique_ptr<httplib::SSLClient> directory_client(int port, const std::string& ca_file);
std::unique_ptr<httplib::Client> relay_client(int port);

// The body as JSON; a test failure when it is not.
nlohmann::json json_of(const httplib::Result& result);

// The URI-component encoding the front end applies to addresses.
std::string encode_component(const std::string& text);

// The proof of work a sending client finds: the first counter whose hash reaches the difficulty.
// With exact_bits, the first counter whose hash has exactly that many leading zero bits.
std::string solve_pow(const std::string& token, const std::string& blob, int difficulty, bool exact_bits = false);

std::string delivery_body(const std::string& token, const std::string& blob, const std::string& nonce);

// One request and the refusal it must get: its status and the body {"error": text}.
struct ExpectedRefusal {
    std::string method;  // "GET" or "POST"
    std::string path;
    std::string body;
    int status;
    std::string error;
};

// Also checks the CORS header: "*" from the directory, none from the relay.
template <class Client>
void expect_refusals(Client& client, const std::vector<ExpectedRefusal>& cases, const std::string& allowed_origin) {
    for (const ExpectedRefusal& item : cases) {
        SCOPED_TRACE(item.method + " " + item.path.substr(0, 100) + " " + item.body.substr(0, 100));
        auto result = item.method == "POST" ? client.Post(item.path, item.body, "application/json")
                                            : client.Get(item.path);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, item.status);
        EXPECT_EQ(result->get_header_value("Access-Control-Allow-Origin"), allowed_origin);
        EXPECT_EQ(json_of(result), nlohmann::json({{"error", item.error}}));
    }
}

}  // namespace hushbox::test
