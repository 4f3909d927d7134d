// Relays on PostgreSQL: two instances on one database share every mailbox and its limits, and a
// relay whose database goes away refuses with 503 until the database is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "services/common/bytes.hpp"
#include "tests/services/support/postgres_database.hpp"
#include "tests/services/support/relay_fixture.hpp"

namespace hushbox::test {
namespace {

struct Parcel {
    std::string owner_seed;
    std::string blob;
    std::string body;
};

// `per_owner` distinct blobs for each owner, every one `copies` times; each copy is stored apart.
// The proofs of work are solved once per distinct blob.
std::vector<Parcel> parcels(const std::string& tag, int owners, int per_owner, int copies) {
    std::vector<Parcel> distinct;
    for (int o = 0; o < owners; ++o) {
        for (int i = 0; i < per_owner; ++i) {
            distinct.push_back({tag + std::to_string(o), tag + " message " + std::to_string(o) + "/" + std::to_string(i), ""});
        }
    }
    std::vector<std::thread> solvers;
    for (std::size_t part = 0; part < 2; ++part) {
        solvers.emplace_back([&distinct, part] {
            for (std::size_t i = part; i < distinct.size(); i += 2) {
                const std::string token = token_for(distinct[i].owner_seed);
                distinct[i].body = delivery_body(token, distinct[i].blob, solve_pow(token, distinct[i].blob, 16));
            }
        });
    }
    for (auto& solver : solvers) solver.join();
    std::vector<Parcel> out;
    for (int copy = 0; copy < copies; ++copy) out.insert(out.end(), distinct.begin(), distinct.end());
    return out;
}

// Delivers every parcel from `threads` threads, parcel i to instance i % ports.size(); returns
// the statuses in parcel order (0 when no answer came).
std::vector<int> deliver_spread(const std::vector<int>& ports, const std::vector<Parcel>& all, std::size_t threads) {
    std::vector<int> statuses(all.size(), 0);
    std::vector<std::thread> senders;
    for (std::size_t t = 0; t < threads; ++t) {
        senders.emplace_back([&, t] {
            std::vector<std::unique_ptr<httplib::Client>> clients;
            for (int port : ports) clients.push_back(relay_client(port));
            for (std::size_t i = t; i < all.size(); i += threads) {
                auto result = clients[i % ports.size()]->Post("/v1/relay/deliver", all[i].body, "application/json");
                if (result) statuses[i] = result->status;
            }
        });
    }
    for (auto& sender : senders) sender.join();
    return statuses;
}

std::vector<std::string> sorted_payloads(httplib::Client& client, const std::string& owner_seed) {
    std::vector<std::string> out;
    for (const auto& frame : poll_frames(client, owner_for(owner_seed))) out.push_back(unframe(frame));
    std::sort(out.begin(), out.end());
    return out;
}

// Two relays on one database, each with a state folder of its own.
class TwoRelays : public ::testing::Test {
protected:
    void SetUp() override {
        if (!on_postgresql()) GTEST_SKIP() << "several instances share a PostgreSQL database only";
    }
    void start(const std::vector<std::string>& limits) {
        const std::vector<std::string> first_arguments = relay_arguments(first_folder, limits);
        std::vector<std::string> second_arguments = first_arguments;
        second_arguments.at(1) = (second_folder.path() / "data").string();  // the --data-dir value
        first = std::make_unique<ServiceProcess>(HUSHBOX_RELAY_BIN, first_arguments, first_folder.path());
        second = std::make_unique<ServiceProcess>(HUSHBOX_RELAY_BIN, second_arguments, second_folder.path());
        first->start();
        second->start();
        ASSERT_TRUE(first->running() && second->running());
    }
    std::vector<int> ports() const { return {first->port(), second->port()}; }

    TempFolder first_folder;
    TempFolder second_folder;
    std::unique_ptr<ServiceProcess> first;
    std::unique_ptr<ServiceProcess> second;
};

TEST_F(TwoRelays, EveryAcknowledgedDeliveryIsPolledExactlyOnceThroughEitherInstance) {
    start({"--threads", "32", "--mailbox-deliveries-per-minute", "1000000"});
    const auto all = parcels("spread", 40, 5, 10);
    ASSERT_EQ(all.size(), 2000u);
    const auto statuses = deliver_spread(ports(), all, 16);

    std::map<std::string, std::vector<std::string>> acknowledged;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(statuses[i], 200) << i;
        if (statuses[i] == 200) acknowledged[all[i].owner_seed].push_back(all[i].blob);
    }
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int port : ports()) clients.push_back(relay_client(port));
    int n = 0;
    for (auto& [owner_seed, blobs] : acknowledged) {
        std::sort(blobs.begin(), blobs.end());
        // Read through one instance, deleted through the other, gone for both.
        httplib::Client& reader = *clients[n % 2];
        httplib::Client& deleter = *clients[(n + 1) % 2];
        ++n;
        EXPECT_EQ(sorted_payloads(reader, owner_seed), blobs) << owner_seed;
        EXPECT_EQ(delete_payloads(deleter, owner_for(owner_seed), blobs), long(blobs.size())) << owner_seed;
        EXPECT_TRUE(sorted_payloads(reader, owner_seed).empty()) << owner_seed;
        EXPECT_TRUE(sorted_payloads(deleter, owner_seed).empty()) << owner_seed;
    }
}

TEST_F(TwoRelays, MailboxSpaceAndRateLimitsHoldAcrossInstances) {
    // 10 frames of 1024 bytes fit; 12 deliveries a minute are allowed, the refused-for-space ones included.
    start({"--threads", "32", "--mailbox-max-bytes", "10240", "--mailbox-deliveries-per-minute", "12"});
    const auto burst = parcels("limits", 1, 4, 5);
    ASSERT_EQ(burst.size(), 20u);
    const auto statuses = deliver_spread(ports(), burst, 20);
    std::map<int, int> tally;
    for (int status : statuses) ++tally[status];
    EXPECT_EQ(tally, (std::map<int, int>{{200, 10}, {429, 8}, {507, 2}}));
    auto client = relay_client(first->port());
    EXPECT_EQ(sorted_payloads(*client, "limits0").size(), 10u);
}

TEST(RelayOutage, ADatabaseThatGoesAwayGetsRefusalsAndTheSameRelayServesWhenItIsBack) {
    if (!on_postgresql()) GTEST_SKIP() << "stops a PostgreSQL server of its own";
    PostgresServer server;
    TempFolder folder;
    ServiceProcess relay(HUSHBOX_RELAY_BIN, {"--data-dir", (folder.path() / "data").string(), "--database", server.uri("relay")},
                         folder.path());
    relay.start();
    auto client = relay_client(relay.port());
    const std::string token = token_for("outage");
    ASSERT_EQ(deliver(*client, token, "before")->status, 200);

    server.stop();
    const std::string relay_key = fetch_relay_key(*client);
    struct Refused {
        std::string path;
        std::string body;
        std::string error;
    };
    const Refused refused[] = {
        {"/v1/relay/deliver", delivery_body(token, "while away", solve_pow(token, "while away", 16)),
         "delivery was not stored; try again"},
        {"/v1/relay/poll", poll_body(owner_for("outage"), relay_key, "").dump(), "mailbox could not be read; try again"},
        {"/v1/relay/delete", delete_body(owner_for("outage"), relay_key, {services::to_hex(services::as_view(services::sha256("before")))}).dump(),
         "deletion was not stored; try again"},
    };
    for (const Refused& request : refused) {
        auto answer = client->Post(request.path, request.body, "application/json");
        ASSERT_TRUE(answer) << request.path;
        EXPECT_EQ(answer->status, 503) << request.path;
        EXPECT_EQ(json_of(answer), nlohmann::json({{"error", request.error}})) << request.path;
    }

    server.start();
    ASSERT_EQ(deliver(*client, token, "after")->status, 200);
    EXPECT_EQ(sorted_payloads(*client, "outage"), (std::vector<std::string>{"after", "before"}));
    EXPECT_TRUE(relay.running());
}

}  // namespace
}  // namespace hushbox::test
