// Who may register, how often and at what price, and the directory's second listener for its
// onion service: plain HTTP on loopback with the same routes and answers, and no per-client
// limit there (behind an onion service every client has the same address).
#include <atomic>
#include <set>
#include <thread>

#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/raw_exchange.hpp"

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

TEST_F(DirectoryWithOnionListener, RegistrationsAreLimitedPerClientOverHttpsOnly) {
    start(with_option(directory_arguments(folder), "--registrations-per-minute", "2"));
    const std::string per_client = "too many registrations from this client; try again later";

    EXPECT_EQ(register_over(*https, "first"), 200);
    EXPECT_EQ(register_over(*https, "second"), 200);
    EXPECT_EQ(register_over(*https, "third"), 429);
    EXPECT_EQ(last_body, nlohmann::json({{"error", per_client}}));
    // A refused registration is not logged.
    EXPECT_EQ(json_of(https->Get(entry_path("third@" + kMailDomain) + "/exists")), nlohmann::json({{"exists", false}}));

    // The same client address over the onion listener: no quota, the proof of work prices it.
    for (const char* name : {"fourth", "fifth", "sixth", "seventh"}) EXPECT_EQ(register_over(*onion, name), 200) << name;
    EXPECT_EQ(json_of(https->Get("/v1/directory/tree"))["treeSize"], 6);
}

// What a script claiming names does: ask the price, pay it, and pay again when the price rose meanwhile.
template <class Client>
int register_paying(Client& client, const std::string& name, nlohmann::json* answer = nullptr) {
    const std::string address = name + "@" + kMailDomain;
    const ClientKeys keys = client_keys(name);
    int bits = json_of(client.Get("/v1/directory/difficulty"))["bits"];
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto result = client.Post(entry_path(address), registration_body_paying(address, keys, bits), "application/json");
        if (!result) return 0;
        const auto body = nlohmann::json::parse(result->body, nullptr, false);
        if (answer != nullptr) *answer = body;
        if (result->status != 422) return result->status;
        bits = body["bits"];
    }
    return 422;
}

TEST_F(DirectoryWithOnionListener, ClaimingNamesByTheHundredRaisesThePriceAndNewcomersWhoPayItStillGetIn) {
    // Far more than 30 names in a minute is no ordinary rate.
    start(with_option(directory_arguments(folder, 10), "--ordinary-registrations-per-minute", "30"));
    EXPECT_EQ(json_of(https->Get("/v1/directory/difficulty")), nlohmann::json({{"bits", 16}}));

    constexpr int kNames = 120;
    std::atomic<int> next = 0;
    std::atomic<int> registered = 0;
    std::vector<std::thread> script;
    for (int worker = 0; worker < 4; ++worker) {
        script.emplace_back([&] {
            auto client = relay_client(directory->port(1));
            for (int i = next++; i < kNames; i = next++) {
                if (register_paying(*client, "squat" + std::to_string(i)) == 200) ++registered;
            }
        });
    }
    for (auto& thread : script) thread.join();
    EXPECT_EQ(registered, kNames);

    // The price is announced on both listeners and asked of every registration, wherever it comes from.
    const int bits = json_of(https->Get("/v1/directory/difficulty"))["bits"];
    EXPECT_GT(bits, 16);
    EXPECT_LE(bits, 24);
    EXPECT_EQ(json_of(onion->Get("/v1/directory/difficulty"))["bits"], bits);
    const std::string address = "newcomer@" + kMailDomain;
    const ClientKeys keys = client_keys("newcomer");
    auto short_paid = https->Post(entry_path(address), registration_body_paying(address, keys, bits - 1, true),
                                  "application/json");
    ASSERT_TRUE(short_paid);
    EXPECT_EQ(short_paid->status, 422);
    EXPECT_EQ(json_of(short_paid), nlohmann::json({{"error", "proof of work does not reach " + std::to_string(bits) +
                                                                 " leading zero bits"},
                                                   {"bits", bits}}));
    nlohmann::json entry;
    ASSERT_EQ(register_paying(*https, "newcomer", &entry), 200) << entry.dump();
    expect_entry_verifies(entry, address, directory_public_key(folder));
    EXPECT_EQ(json_of(https->Get("/v1/directory/tree"))["treeSize"], kNames + 1);
}

TEST_F(DirectoryWithOnionListener, ReservedNamesAreRefusedInEveryLetterCaseOnBothListeners) {
    start(with_option(directory_arguments(folder), "--reserved-names", "Ops,team.lead"));
    const std::string reserved = "address is reserved; pick another";
    std::vector<ExpectedRefusal> cases;
    for (const char* name : {"admin", "administrator", "postmaster", "abuse", "security", "support", "root",
                             "hostmaster", "webmaster", "noreply", "no-reply", "help", "info",
                             // the mail domain's own label, the added names, and other letter cases
                             "hushbox", "ops", "team.lead", "ADMIN", "Support", "No-Reply", "HushBox", "OPS",
                             "Team.Lead"}) {
        const std::string address = std::string(name) + "@" + kMailDomain;
        cases.push_back({"POST", entry_path(address), registration_body(address, name), 403, reserved});
    }
    expect_refusals(*https, cases, "*");
    expect_refusals(*onion, cases, "*");
    // The claim screen's check already turns them down: a reserved name counts as claimed.
    for (const char* name : {"admin", "no-reply", "hushbox", "ops", "team.lead"}) {
        EXPECT_EQ(json_of(https->Get(entry_path(std::string(name) + "@" + kMailDomain) + "/exists")),
                  nlohmann::json({{"exists", true}}))
            << name;
    }
    // Names that merely resemble them are ordinary.
    EXPECT_EQ(register_over(*https, "admins"), 200);
    EXPECT_EQ(register_over(*https, "helpdesk.bob"), 200);
    EXPECT_EQ(json_of(https->Get("/v1/directory/tree"))["treeSize"], 2);
}

TEST_F(DirectoryWithOnionListener, ARatchetKeyThatAnotherEntryHoldsIsRefusedAndTheLogStaysAsItWas) {
    start(directory_arguments(folder));
    const std::string key_taken = "ratchetPublicKey is already registered to another address";
    ASSERT_EQ(register_over(*https, "alice"), 200) << last_body.dump();
    const auto head = json_of(https->Get("/v1/directory/tree"));

    // Mallory's own signing key with alice's ratchet key: mail to mallory would fill alice's mailbox.
    ClientKeys mallory = client_keys("mallory");
    mallory.ratchet_public_hex = client_keys("alice").ratchet_public_hex;
    const std::string address = "mallory@" + kMailDomain;
    auto copied = https->Post(entry_path(address), registration_body_paying(address, mallory, 16), "application/json");
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->status, 409);
    EXPECT_EQ(json_of(copied), nlohmann::json({{"error", key_taken}}));
    EXPECT_EQ(json_of(https->Get("/v1/directory/tree")), head);
    EXPECT_EQ(json_of(https->Get(entry_path(address) + "/exists")), nlohmann::json({{"exists", false}}));

    // Two new addresses with one new ratchet key at once (most often in one batch, where the
    // sequencer decides): exactly one is logged, the other refused for the key.
    const ClientKeys shared = client_keys("shared");
    std::vector<std::pair<int, nlohmann::json>> answers(2);
    std::vector<std::thread> racers;
    for (int i = 0; i < 2; ++i) {
        racers.emplace_back([&, i] {
            ClientKeys keys = client_keys("racer" + std::to_string(i));
            keys.ratchet_public_hex = shared.ratchet_public_hex;
            const std::string racer = "racer" + std::to_string(i) + "@" + kMailDomain;
            auto client = relay_client(directory->port(1));
            auto result = client->Post(entry_path(racer), registration_body_paying(racer, keys, 16), "application/json");
            if (result) answers[i] = {result->status, nlohmann::json::parse(result->body, nullptr, false)};
        });
    }
    for (auto& racer : racers) racer.join();
    std::multiset<int> statuses{answers[0].first, answers[1].first};
    EXPECT_EQ(statuses, (std::multiset<int>{200, 409}));
    for (const auto& [status, body] : answers) {
        if (status == 409) {
            EXPECT_EQ(body, nlohmann::json({{"error", key_taken}}));
        }
    }
    EXPECT_EQ(json_of(https->Get("/v1/directory/tree"))["treeSize"], 2);
}

// Every answer changes as the log grows, so none may be kept by a web view's cache: successes,
// refusals of the routes and of the HTTP layer, and the preflight, on both listeners.
TEST_F(DirectoryWithOnionListener, NoAnswerMayBeStoredByACache) {
    start(directory_arguments(folder));
    ASSERT_EQ(register_over(*https, "stored"), 200);
    const std::string address = "stored@" + kMailDomain;
    const auto expect_no_store = [](const httplib::Result& result, const std::string& what) {
        ASSERT_TRUE(result) << what;
        EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store") << what << " answered " << result->status;
    };
    const auto check = [&](auto& client, const std::string& listener) {
        SCOPED_TRACE(listener);
        for (const std::string& path : {std::string("/v1/directory/tree"), std::string("/v1/directory/difficulty"),
                                        entry_path(address), entry_path(address) + "/exists",
                                        entry_path("nobody@" + kMailDomain), entry_path("x@" + kMailDomain),
                                        std::string("/v1/directory/consistency?from=1&to=1"),
                                        std::string("/v1/directory/consistency?from=2&to=1"), std::string("/v1/other")}) {
            expect_no_store(client.Get(path), "GET " + path);
        }
        expect_no_store(client.Post(entry_path(address), registration_body(address, "again"), "application/json"),
                        "a taken address");
        expect_no_store(client.Post(entry_path("admin@" + kMailDomain), "{}", "application/json"), "a reserved name");
        expect_no_store(client.Post(entry_path("new@" + kMailDomain), std::string(5000, ' '), "application/json"),
                        "a body over the limit");
        expect_no_store(client.Options(entry_path(address), {{"Origin", "hushbox://app"},
                                                             {"Access-Control-Request-Method", "POST"}}),
                        "the preflight");
    };
    check(*https, "https");
    check(*onion, "onion");
    // A request line the HTTP layer cannot read is refused with the header too.
    const std::string refused = raw_exchange(directory->port(1), "BROKEN\r\n\r\n");
    EXPECT_EQ(raw_status(refused), 400) << refused;
    EXPECT_NE(refused.find("Cache-Control: no-store\r\n"), std::string::npos) << refused;
}

}  // namespace
}  // namespace hushbox::test
