// Who may register how often, and the directory's second listener for its onion service: plain
// HTTP on loopback with the same routes and answers, and no per-client limit there (behind an
// onion service every client has the same address).
#include "tests/services/support/directory_fixture.hpp"

namespace hushbox::test {
namespace {

class DirectoryWithOnionListener : public ::testing::Test {
protected:
    void start(std::vector<std::string> arguments) {
        directory = std::make_unique<ServiceProcess>(HUSHBOX_DIRECTORY_BIN,
                                                     with_option(std::move(arguments), "--onion-port", "0"), folder.path());
        directory->start();
        ASSERT_NE(directory->port(1), 0) << "no onion listener announced";
        https = directory_client(directory->port(), certs_file("ca.crt"));
        onion = relay_client(directory->port(1));
    }

    template <class Client>
    int register_over(Client& client, const std::string& name) {
        const std::string address = name + "@" + kMailDomain;
        auto result = client.Post(entry_path(address), registration_body(address, name), "application/json");
        if (!result) return 0;
        last_body = nlohmann::json::parse(result->body, nullptr, false);
        return result->status;
    }

    TempFolder folder;
    std::unique_ptr<ServiceProcess> directory;
    std::unique_ptr<httplib::SSLClient> https;
    std::unique_ptr<httplib::Client> onion;
    nlohmann::json last_body;
};

TEST_F(DirectoryWithOnionListener, AnswersTheSameAsOverHttps) {
    start(directory_arguments(folder));
    const std::string public_key = directory_public_key(folder);
    const std::string address = "hidden@" + kMailDomain;
    EXPECT_EQ(json_of(onion->Get("/v1/directory/tree")), json_of(https->Get("/v1/directory/tree")));

    ASSERT_EQ(register_over(*onion, "hidden"), 200) << last_body.dump();
    expect_entry_verifies(last_body, address, public_key);
    const auto over_onion = onion->Get(entry_path(address));
    ASSERT_TRUE(over_onion);
    EXPECT_EQ(over_onion->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(json_of(over_onion), json_of(https->Get(entry_path(address))));
    EXPECT_EQ(json_of(onion->Get(entry_path(address) + "/exists")), nlohmann::json({{"exists", true}}));
    EXPECT_EQ(json_of(onion->Get("/v1/directory/consistency?from=1&to=1")),
              json_of(https->Get("/v1/directory/consistency?from=1&to=1")));

    auto preflight = onion->Options(entry_path(address), {{"Origin", "hushbox://app"},
                                                           {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "*");
    expect_refusals(*onion, {
        {"POST", entry_path(address), registration_body(address, "again"), 409, "address is already claimed"},
        {"POST", entry_path("other@" + kMailDomain), "{}", 400, "signingPublicKey must be 64 lower-case hexadecimal digits"},
        {"GET", entry_path("nobody@" + kMailDomain), "", 404, "address is not in the directory"},
    }, "*");

    // Only the loopback address serves it, and only plain HTTP (tor brings the encryption).
    httplib::SSLClient tls("127.0.0.1", directory->port(1));
    tls.enable_server_certificate_verification(false);
    tls.set_read_timeout(1, 0);
    EXPECT_FALSE(tls.Get("/v1/directory/tree"));
    EXPECT_EQ(directory->stop(), 0);
}

TEST_F(DirectoryWithOnionListener, RegistrationsAreLimitedPerClientOverHttpsAndInTotalEverywhere) {
    auto arguments = with_option(directory_arguments(folder), "--registrations-per-minute", "2");
    start(with_option(arguments, "--registrations-per-minute-total", "5"));
    const std::string per_client = "too many registrations from this client; try again later";
    const std::string overall = "too many registrations; try again later";

    EXPECT_EQ(register_over(*https, "first"), 200);
    EXPECT_EQ(register_over(*https, "second"), 200);
    EXPECT_EQ(register_over(*https, "third"), 429);
    EXPECT_EQ(last_body, nlohmann::json({{"error", per_client}}));
    // A refused registration is not logged and costs nothing of the overall budget.
    EXPECT_EQ(json_of(https->Get(entry_path("third@" + kMailDomain) + "/exists")), nlohmann::json({{"exists", false}}));
    // Refusals for other reasons do not count either.
    EXPECT_EQ(https->Post(entry_path("bad@" + kMailDomain), "{}", "application/json")->status, 400);

    // The same client address over the onion listener: only the overall limit applies.
    EXPECT_EQ(register_over(*onion, "fourth"), 200);
    EXPECT_EQ(register_over(*onion, "fifth"), 200);
    EXPECT_EQ(register_over(*onion, "sixth"), 200);
    EXPECT_EQ(register_over(*onion, "seventh"), 429);
    EXPECT_EQ(last_body, nlohmann::json({{"error", overall}}));
    EXPECT_EQ(register_over(*https, "eighth"), 429);
    EXPECT_EQ(json_of(https->Get("/v1/directory/tree"))["treeSize"], 5);
}

}  // namespace
}  // namespace hushbox::test
