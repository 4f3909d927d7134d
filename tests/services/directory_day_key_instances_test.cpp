// Day keys on two directory instances sharing one PostgreSQL database: what one stores the
// other answers, and uploads racing through both for the next generation have one winner.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>

#include "tests/services/support/day_key_client.hpp"
#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/postgres_database.hpp"

namespace hushbox::test {
namespace {

constexpr auto kPatience = std::chrono::seconds(60);  // only a failing run waits this long

struct Instance {
    explicit Instance(const std::vector<std::string>& arguments) : process(HUSHBOX_DIRECTORY_BIN, arguments, state.path()) {
        process.start();
    }
    std::unique_ptr<httplib::SSLClient> client() const { return directory_client(process.port(), certs_file("ca.crt")); }
    TempFolder state;
    ServiceProcess process;
};

TEST(DirectoryDayKeyInstances, OneInstanceAnswersWhatTheOtherStoredAndRacingRestoresHaveOneWinner) {
    TempFolder folder;
    const auto arguments = directory_arguments(folder);
    std::array<Instance, 2> instances{Instance(arguments), Instance(arguments)};
    std::array<std::unique_ptr<httplib::SSLClient>, 2> clients{instances[0].client(), instances[1].client()};
    const std::string address = "alice@" + kMailDomain;
    const ClientKeys alice = client_keys("alice");
    auto registered = clients[0]->Post(entry_path(address), registration_body(address, "alice"), "application/json");
    ASSERT_TRUE(registered);
    ASSERT_EQ(registered->status, 200) << registered->body;
    // The other instance takes the entry in when it catches up with the shared log.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (clients[1]->Get(entry_path(address))->status != 200) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the second instance never saw the entry";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const std::int64_t today = utc_today();
    const auto key_of = [&](std::uint32_t generation, int writer) {
        return signed_day_key(address, alice.signing_seed, today + 1, generation,
                              ratchet_public_hex("g" + std::to_string(generation) + " w" + std::to_string(writer)));
    };
    nlohmann::ordered_json first = nlohmann::ordered_json::array({key_of(0, 0)});
    auto stored = clients[0]->Put(entry_path(address) + "/day-keys", first.dump(), "application/json");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->status, 200) << stored->body;
    auto looked_up = clients[1]->Get(entry_path(address) + "/day-keys/" + date_text(today + 1));
    ASSERT_TRUE(looked_up);
    EXPECT_EQ(looked_up->status, 200);
    EXPECT_EQ(json_of(looked_up), first[0]);

    for (std::uint32_t generation = 1; generation <= 10; ++generation) {
        SCOPED_TRACE(generation);
        std::array<int, 2> statuses{};
        std::array<std::thread, 2> racers;
        for (int i = 0; i < 2; ++i) {
            racers[i] = std::thread([&, i] {
                const nlohmann::ordered_json upload = nlohmann::ordered_json::array({key_of(generation, i)});
                auto answer = clients[i]->Put(entry_path(address) + "/day-keys", upload.dump(), "application/json");
                statuses[i] = answer ? answer->status : 0;
            });
        }
        for (auto& racer : racers) racer.join();
        ASSERT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1) << statuses[0] << " " << statuses[1];
        ASSERT_EQ(std::count(statuses.begin(), statuses.end(), 409), 1) << statuses[0] << " " << statuses[1];
        const int winner = statuses[0] == 200 ? 0 : 1;
        for (auto& client : clients) {
            auto served = client->Get(entry_path(address) + "/day-keys/" + date_text(today + 1));
            ASSERT_TRUE(served);
            EXPECT_EQ(json_of(served), key_of(generation, winner));
        }
    }
    // Both instances name the highest generation the races left to a device they refuse.
    for (auto& client : clients) {
        const nlohmann::ordered_json old = nlohmann::ordered_json::array({key_of(9, 0)});
        auto refused = client->Put(entry_path(address) + "/day-keys", old.dump(), "application/json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 409);
        EXPECT_EQ(json_of(refused),
                  nlohmann::json({{"error", "generation must be the address's highest generation or the one after it"},
                                  {"highest", 10}}));
    }
}

}  // namespace
}  // namespace hushbox::test
