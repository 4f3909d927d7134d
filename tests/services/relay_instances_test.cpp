// Relays on PostgreSQL: two instances on one database share every mailbox, its limits and the
// challenge keys, and a relay whose database goes away refuses with 503 until the database is back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "services/common/bytes.hpp"
#include "services/common/postgres.hpp"
#include "services/relay/core/delivery_price.hpp"
#include "tests/services/support/postgres_database.hpp"
#include "tests/services/support/relay_fixture.hpp"

namespace hushbox::test {
namespace {

struct Parcel {
    std::string owner_seed;
    std::string blob;
    std::string body;
};

// `per_owner` distinct blobs of at least `blob_bytes` for each owner, every one `copies` times;
// a mailbox keeps one of the copies. The proofs of work are solved once per distinct blob, at the
// price of an empty store.
std::vector<Parcel> parcels(const std::string& tag, int owners, int per_owner, int copies, std::size_t blob_bytes = 0) {
    std::vector<Parcel> distinct;
    for (int o = 0; o < owners; ++o) {
        for (int i = 0; i < per_owner; ++i) {
            std::string blob = tag + " message " + std::to_string(o) + "/" + std::to_string(i);
            blob.resize(std::max(blob.size(), blob_bytes), '.');
            distinct.push_back({tag + std::to_string(o), blob, ""});
        }
    }
    std::vector<std::thread> solvers;
    for (std::size_t part = 0; part < 2; ++part) {
        solvers.emplace_back([&distinct, part] {
            for (std::size_t i = part; i < distinct.size(); i += 2) {
                const std::string token = token_for(distinct[i].owner_seed);
                const int bits = services::kPowDifficulty + services::size_bits(distinct[i].blob.size());
                distinct[i].body = delivery_body(token, distinct[i].blob, solve_pow(token, distinct[i].blob, bits));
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

std::string digest_of(const std::string& payload) { return services::to_hex(services::sha256(payload)); }

// Two relays on one database, each with a state folder of its own.
class TwoRelays : public ::testing::Test {
protected:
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
    std::vector<std::unique_ptr<httplib::Client>> clients() const {
        std::vector<std::unique_ptr<httplib::Client>> out;
        for (int port : ports()) out.push_back(relay_client(port));
        return out;
    }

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

    std::map<std::string, std::set<std::string>> acknowledged;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(statuses[i], 200) << i;
        if (statuses[i] == 200) acknowledged[all[i].owner_seed].insert(all[i].blob);
    }
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int port : ports()) clients.push_back(relay_client(port));
    int n = 0;
    for (auto& [owner_seed, distinct] : acknowledged) {
        const std::vector<std::string> blobs(distinct.begin(), distinct.end());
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
    // 10 frames of 1 KiB or 5 of 2 KiB fit; 8 stored deliveries a minute are allowed.
    start({"--threads", "32", "--mailbox-max-bytes", "10240", "--mailbox-deliveries-per-minute", "8"});
    const struct {
        std::string tag;
        std::size_t blob_bytes;
        std::map<int, int> tally;
    } bursts[] = {{"small", 0, {{200, 8}, {429, 12}}}, {"large", 1500, {{200, 5}, {507, 15}}}};
    for (const auto& burst : bursts) {
        const auto all = parcels(burst.tag, 1, 20, 1, burst.blob_bytes);
        const auto statuses = deliver_spread(ports(), all, 20);
        std::map<int, int> tally;
        for (int status : statuses) ++tally[status];
        EXPECT_EQ(tally, burst.tally) << burst.tag;
        auto client = relay_client(first->port());
        EXPECT_EQ(sorted_payloads(*client, burst.tag + "0").size(), std::size_t(burst.tally.at(200))) << burst.tag;
    }
}

// Tor spreads one client's streams over the instances: the challenge may come from one and the
// poll and the deletion go to the other.
TEST_F(TwoRelays, AChallengeFromOneInstanceOpensPollsAndDeletionsThroughTheOther) {
    start({});
    const auto relays = clients();
    const struct {
        std::size_t challenged;
        std::size_t served;
    } routes[] = {{0, 1}, {1, 0}};
    for (const auto& route : routes) {
        const std::string seed = "crossing " + std::to_string(route.challenged);
        const auto owner = owner_for(seed);
        ASSERT_EQ(deliver(*relays[route.challenged], owner.token, "crossed")->status, 200);
        const std::string relay_key = fetch_relay_key(*relays[route.challenged]);

        const PollPage page = poll_page(*relays[route.served], owner, relay_key, "");
        ASSERT_EQ(page.frames.size(), 1u) << seed;
        EXPECT_EQ(unframe(page.frames[0]), "crossed");
        const auto deletion = relays[route.served]->Post(
            "/v1/relay/delete", delete_body(owner, relay_key, {digest_of("crossed")}).dump(), "application/json");
        ASSERT_TRUE(deletion);
        EXPECT_EQ(deletion->status, 200) << seed;
        EXPECT_EQ(json_of(deletion), nlohmann::json({{"deleted", 1}})) << seed;
        EXPECT_TRUE(sorted_payloads(*relays[route.challenged], seed).empty()) << seed;
    }
}

TEST_F(TwoRelays, InstancesAgreeOnEachPeriodsKeyAndBothRefuseItTwoPeriodsLater) {
    start({"--relay-key-seconds", "2"});
    const auto relays = clients();
    const auto owner = owner_for("expiring");
    ASSERT_EQ(deliver(*relays[0], owner.token, "kept")->status, 200);

    // The first instance giving one key before and after the second answered means one period
    // spanned all three answers, so the second must have given that key too.
    std::string first_key;
    for (int attempt = 0; attempt < 20 && first_key.empty(); ++attempt) {
        const std::string before = fetch_relay_key(*relays[0]);
        const std::string other = fetch_relay_key(*relays[1]);
        if (fetch_relay_key(*relays[0]) != before) continue;
        EXPECT_EQ(other, before);
        first_key = before;
    }
    ASSERT_FALSE(first_key.empty()) << "the key changed at every attempt";

    // Two changes, one seen through each instance: first_key is now more than a period old.
    next_relay_key(*relays[0], next_relay_key(*relays[1], first_key));
    const nlohmann::json stale = {{"error", "relayKey has expired; fetch a new challenge"}, {"code", "relay-key-expired"}};
    for (std::size_t n = 0; n < relays.size(); ++n) {
        const auto poll = relays[n]->Post("/v1/relay/poll", poll_body(owner, first_key, "").dump(), "application/json");
        const auto deletion = relays[n]->Post("/v1/relay/delete", delete_body(owner, first_key, {digest_of("kept")}).dump(),
                                              "application/json");
        for (const auto* answer : {&poll, &deletion}) {
            ASSERT_TRUE(*answer) << n;
            EXPECT_EQ((*answer)->status, 403) << n;
            EXPECT_EQ(json_of(*answer), stale) << n;
        }
        EXPECT_EQ(sorted_payloads(*relays[n], "expiring"), std::vector<std::string>{"kept"}) << n;
    }

    // Making the newest key deleted the expired one.
    auto db = services::PostgresConnection::connect(database_arguments(first_folder).at(1), "hushbox_relay");
    ASSERT_TRUE(db) << db.error();
    auto expired = (*db)->run("SELECT count(*) FROM relay_keys WHERE public_key = $1",
                              {services::PostgresBytes{services::from_lower_hex(first_key)}});
    ASSERT_TRUE(expired) << expired.error();
    EXPECT_EQ(expired->integer(0, 0), 0);
}

// Seconds until the next key period of this length begins.
std::int64_t seconds_to_next_period(std::int64_t period_seconds) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return period_seconds - now.count() % period_seconds;
}

// The challenge keys of the period are kept in each instance, so while the database is away the
// challenge is still answered and owner proofs are still checked; what needs the mailboxes is refused.
TEST(RelayOutage, ADatabaseThatGoesAwayGetsRefusalsAndTheSameRelayServesWhenItIsBack) {
    constexpr std::int64_t kKeySeconds = 24 * 3600;
    // The whole test within one key period: one about to end is waited out first.
    if (const auto left = seconds_to_next_period(kKeySeconds); left < 120) std::this_thread::sleep_for(std::chrono::seconds(left + 1));
    PostgresServer server;
    TempFolder folder;
    ServiceProcess relay(HUSHBOX_RELAY_BIN,
                         {"--data-dir", (folder.path() / "data").string(), "--database", server.uri("relay"),
                          "--relay-key-seconds", std::to_string(kKeySeconds)},
                         folder.path());
    relay.start();
    auto client = relay_client(relay.port());
    const std::string token = token_for("outage");
    ASSERT_EQ(deliver(*client, token, "before")->status, 200);
    const std::string relay_key = fetch_relay_key(*client);

    server.stop();
    const auto challenge = client->Get("/v1/relay/challenge");
    ASSERT_TRUE(challenge);
    EXPECT_EQ(challenge->status, 200);
    EXPECT_EQ(json_of(challenge), nlohmann::json({{"relayKey", relay_key}}));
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
    // Proofs are still checked against the keys held in memory.
    const auto stale = client->Post("/v1/relay/poll",
                                    poll_body(owner_for("outage"), services::to_hex(services::sha256("not a key")), "").dump(),
                                    "application/json");
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->status, 403);
    EXPECT_EQ(json_of(stale).value("code", ""), "relay-key-expired");

    server.start();
    ASSERT_EQ(deliver(*client, token, "after")->status, 200);
    EXPECT_EQ(sorted_payloads(*client, "outage"), (std::vector<std::string>{"after", "before"}));
    EXPECT_TRUE(relay.running());
}

}  // namespace
}  // namespace hushbox::test
