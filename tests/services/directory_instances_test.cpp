// Several directory instances on one PostgreSQL log: registrations spread over them while the
// sequencing instance is killed, and a database that goes away and comes back under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "services/common/postgres.hpp"
#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/log_mirror.hpp"
#include "tests/services/support/merkle_check.hpp"
#include "tests/services/support/postgres_database.hpp"

namespace hushbox::test {
namespace {

constexpr auto kPatience = std::chrono::seconds(60);  // only a failing run waits this long
const std::string kSequencingLine = "this instance now sequences the log";

// An instance with a state folder of its own, so its standard error is its own.
struct Instance {
    Instance(const std::vector<std::string>& arguments) : process(HUSHBOX_DIRECTORY_BIN, arguments, state.path()) {
        process.start();
    }
    bool sequences() const { return process.error_output().find(kSequencingLine) != std::string::npos; }
    std::unique_ptr<httplib::SSLClient> client() const { return directory_client(process.port(), certs_file("ca.crt")); }
    TempFolder state;
    ServiceProcess process;
};

// Polls until the condition holds; a test failure when it never does.
template <class Condition>
void eventually(const char* what, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "never: " << what;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

struct Attempt {
    std::string address;
    std::string body;
    int status = 0;  // 0: no answer
    nlohmann::json entry = nullptr;
};

std::vector<Attempt> prepared_attempts(int count) {
    std::vector<Attempt> attempts(count);
    std::vector<std::thread> solvers;
    for (int part = 0; part < 2; ++part) {
        solvers.emplace_back([&, part] {
            for (int i = part; i < count; i += 2) {
                attempts[i].address = "member" + std::to_string(i) + "@" + kMailDomain;
                attempts[i].body = registration_body(attempts[i].address, "member" + std::to_string(i));
            }
        });
    }
    for (auto& solver : solvers) solver.join();
    return attempts;
}

// Every head either instance published, by size; one size must always have one root.
class HeadsSeen {
public:
    void add(const nlohmann::json& head) {
        std::lock_guard guard(mutex_);
        auto [found, added] = heads_.emplace(head["treeSize"].get<std::uint64_t>(), head);
        EXPECT_EQ(found->second["rootHash"], head["rootHash"]) << "two roots for one tree size";
    }
    std::map<std::uint64_t, nlohmann::json> all() {
        std::lock_guard guard(mutex_);
        return heads_;
    }

private:
    std::mutex mutex_;
    std::map<std::uint64_t, nlohmann::json> heads_;
};

TEST(DirectoryInstances, AKilledSequencerIsReplacedAndNoAcknowledgedRegistrationIsLostOrReordered) {
    TempFolder folder;
    const auto arguments = directory_arguments(folder, 100, 32);
    const std::string public_key = directory_public_key(folder);
    std::vector<Attempt> attempts = prepared_attempts(1000);
    std::array<std::unique_ptr<Instance>, 2> instances{std::make_unique<Instance>(arguments),
                                                       std::make_unique<Instance>(arguments)};
    const std::array<int, 2> ports{instances[0]->process.port(), instances[1]->process.port()};
    eventually("an instance sequences", [&] { return instances[0]->sequences() || instances[1]->sequences(); });
    ASSERT_NE(instances[0]->sequences(), instances[1]->sequences()) << "exactly one instance may sequence";
    const int sequencing = instances[0]->sequences() ? 0 : 1;
    const int surviving = 1 - sequencing;

    HeadsSeen heads;
    std::atomic<bool> loading = true;
    std::atomic<bool> killed = false;
    std::thread watcher([&] {
        std::array<std::unique_ptr<httplib::SSLClient>, 2> clients{directory_client(ports[0], certs_file("ca.crt")),
                                                                   directory_client(ports[1], certs_file("ca.crt"))};
        while (loading) {
            for (int i = 0; i < 2; ++i) {
                if (i == sequencing && killed) continue;
                auto answer = clients[i]->Get("/v1/directory/tree");
                if (answer && answer->status == 200) heads.add(nlohmann::json::parse(answer->body));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    constexpr int kSenders = 24;
    std::atomic<int> acknowledged = 0;
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
        senders.emplace_back([&, t] {
            std::array<std::unique_ptr<httplib::SSLClient>, 2> clients{directory_client(ports[0], certs_file("ca.crt")),
                                                                       directory_client(ports[1], certs_file("ca.crt"))};
            std::array<bool, 2> reachable{true, true};
            for (std::size_t i = t; i < attempts.size(); i += kSenders) {
                // Alternating instances; once one is gone, the other takes the rest.
                const int target = reachable[i % 2] ? int(i % 2) : int(1 - i % 2);
                auto answer = clients[target]->Post(entry_path(attempts[i].address), attempts[i].body, "application/json");
                if (!answer) {
                    reachable[target] = false;
                    continue;
                }
                attempts[i].status = answer->status;
                attempts[i].entry = nlohmann::json::parse(answer->body, nullptr, false);
                if (answer->status == 200) {
                    heads.add(attempts[i].entry["proof"]["signedTreeHead"]);
                    ++acknowledged;
                }
            }
        });
    }
    eventually("300 registrations acknowledged", [&] { return acknowledged >= 300; });
    instances[sequencing]->process.kill_hard();
    killed = true;
    eventually("the other instance takes over sequencing", [&] { return instances[surviving]->sequences(); });
    for (auto& sender : senders) sender.join();
    loading = false;
    watcher.join();
    EXPECT_GT(acknowledged, 300);

    // A new instance in place of the killed one checks the whole log at start.
    instances[sequencing] = std::make_unique<Instance>(arguments);
    std::array<std::unique_ptr<httplib::SSLClient>, 2> clients{instances[0]->client(), instances[1]->client()};
    const TreeHeadSeen final_head = tree_head(*clients[surviving]);
    eventually("both instances serve the same tree", [&] { return tree_head(*clients[sequencing]).size == final_head.size; });

    std::set<std::uint64_t> leaves;
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.address);
        ASSERT_TRUE(attempt.status == 0 || attempt.status == 200) << attempt.status << " " << attempt.entry.dump();
        const auto first = clients[0]->Get(entry_path(attempt.address));
        const auto second = clients[1]->Get(entry_path(attempt.address));
        ASSERT_TRUE(first && second);
        ASSERT_EQ(first->status, second->status);
        ASSERT_EQ(first->body, second->body) << "the instances disagree";
        if (attempt.status == 200) {
            ASSERT_EQ(first->status, 200) << "an acknowledged registration is missing";
        }
        if (first->status != 200) continue;
        const nlohmann::json entry = nlohmann::json::parse(first->body);
        expect_entry_verifies(entry, attempt.address, public_key);
        const std::uint64_t leaf = entry["proof"]["leafIndex"];
        EXPECT_TRUE(leaves.insert(leaf).second) << "leaf " << leaf << " twice";
        if (attempt.status == 200) {
            EXPECT_EQ(leaf, attempt.entry["proof"]["leafIndex"].get<std::uint64_t>()) << "moved after its answer";
            EXPECT_EQ(entry["signingPublicKey"], attempt.entry["signingPublicKey"]);
        }
    }
    // Every leaf of the log is one of the registrations, each exactly once.
    EXPECT_EQ(leaves.size(), final_head.size);
    if (!leaves.empty()) {
        EXPECT_EQ(*leaves.rbegin() + 1, final_head.size);
    }

    heads.add(json_of(clients[surviving]->Get("/v1/directory/tree")));
    const auto seen = heads.all();
    for (auto older = seen.begin(); older != seen.end(); ++older) {
        expect_head_signed(older->second, public_key);
        if (older->first == 0) continue;
        for (auto newer = std::next(older); newer != seen.end(); ++newer) {
            expect_consistent(*clients[surviving], {older->first, hex_bytes(older->second["rootHash"])},
                              {newer->first, hex_bytes(newer->second["rootHash"])});
        }
    }
}

TEST(DirectoryInstances, ADatabaseOutageRefusesRegistrationsAndTheSameInstancesResumeAfterIt) {
    TempFolder folder;
    PostgresServer server;
    const auto arguments = with_option(directory_arguments(folder), "--database", server.uri("outage"));
    const std::string public_key = directory_public_key(folder);
    std::array<Instance, 2> instances{Instance(arguments), Instance(arguments)};
    std::array<std::unique_ptr<httplib::SSLClient>, 2> clients{instances[0].client(), instances[1].client()};
    const std::string before = "before@" + kMailDomain;
    ASSERT_EQ(clients[0]->Post(entry_path(before), registration_body(before, "before"), "application/json")->status, 200);

    server.stop();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string address = "during" + std::to_string(i) + "@" + kMailDomain;
        auto refused = clients[i]->Post(entry_path(address), registration_body(address, address), "application/json");
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 503);
        EXPECT_EQ(json_of(refused), nlohmann::json({{"error", "registration was not written; try again"}}));
        // What is already published stays readable.
        expect_entry_verifies(json_of(clients[i]->Get(entry_path(before))), before, public_key);
    }

    server.start();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::string address = "after" + std::to_string(i) + "@" + kMailDomain;
        const std::string body = registration_body(address, address);
        // A pooled connection may first have to notice that its server went away.
        int status = 0;
        eventually("a registration succeeds again", [&] {
            auto answer = clients[i]->Post(entry_path(address), body, "application/json");
            status = answer ? answer->status : 0;
            EXPECT_TRUE(status == 200 || status == 503) << status;
            return status != 503;
        });
        ASSERT_EQ(status, 200);
    }
    eventually("both instances serve both new entries", [&] {
        return tree_head(*clients[0]).size == 3 && tree_head(*clients[1]).size == 3;
    });
    for (const std::string& address : {before, "after0@" + kMailDomain, "after1@" + kMailDomain}) {
        const nlohmann::json first = json_of(clients[0]->Get(entry_path(address)));
        expect_entry_verifies(first, address, public_key);
        EXPECT_EQ(first, json_of(clients[1]->Get(entry_path(address))));
    }
}

// Two instances each take a registration of one ratchet key under another address at once:
// neither has the other's in its log yet, so the sequencer decides, and the loser learns why.
TEST(DirectoryInstances, OneRatchetKeyIsLoggedOnceWhicheverInstancesReceiveIt) {
    TempFolder folder;
    const auto arguments = directory_arguments(folder);
    std::array<Instance, 2> instances{Instance(arguments), Instance(arguments)};
    eventually("an instance sequences", [&] { return instances[0].sequences() || instances[1].sequences(); });
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const ClientKeys shared = client_keys("shared" + std::to_string(round));
        std::array<std::pair<int, nlohmann::json>, 2> answers{};
        std::vector<std::thread> senders;
        for (int i = 0; i < 2; ++i) {
            senders.emplace_back([&, i] {
                const std::string name = "r" + std::to_string(round) + "claimant" + std::to_string(i);
                ClientKeys keys = client_keys(name);
                keys.ratchet_public_hex = shared.ratchet_public_hex;
                const std::string address = name + "@" + kMailDomain;
                auto answer = instances[i].client()->Post(entry_path(address), registration_body_paying(address, keys, 16),
                                                          "application/json");
                if (answer) answers[i] = {answer->status, nlohmann::json::parse(answer->body, nullptr, false)};
            });
        }
        for (auto& sender : senders) sender.join();
        EXPECT_EQ((std::multiset<int>{answers[0].first, answers[1].first}), (std::multiset<int>{200, 409}));
        for (const auto& [status, body] : answers) {
            if (status == 409) {
                EXPECT_EQ(body, nlohmann::json({{"error", "ratchetPublicKey is already registered to another address"}}));
            }
        }
    }
    eventually("both instances serve one entry per ratchet key", [&] {
        return tree_head(*instances[0].client()).size == kRounds && tree_head(*instances[1].client()).size == kRounds;
    });
}

// A decided row whose instance died before taking its answer is cleared once it is old; a row
// decided a moment ago may still be waited for and stays.
TEST(DirectoryInstances, DecidedRegistrationsNobodyTookAreClearedWhenOld) {
    TempFolder folder;
    const auto arguments = directory_arguments(folder);
    const Instance instance(arguments);
    eventually("the instance sequences", [&] { return instance.sequences(); });
    const std::string uri = arguments[std::find(arguments.begin(), arguments.end(), "--database") - arguments.begin() + 1];
    auto database = services::PostgresConnection::connect(uri, "hushbox_directory");
    ASSERT_TRUE(database) << database.error();
    const std::string insert =
        "INSERT INTO registration_queue (address, signing_public_key, ratchet_public_key, ratchet_epoch, signature, "
        "outcome, decided_at) VALUES ($1, '', '', 0, '', 'taken', $2)";
    const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE((*database)->run(insert, {std::string_view("abandoned@" + kMailDomain), now_ms - 3'600'000}));
    ASSERT_TRUE((*database)->run(insert, {std::string_view("recent@" + kMailDomain), now_ms}));
    const auto remaining = [&] {
        auto rows = (*database)->run("SELECT address FROM registration_queue ORDER BY address");
        EXPECT_TRUE(rows) << rows.error();
        std::vector<std::string> addresses;
        for (int i = 0; rows && i < rows->size(); ++i) addresses.push_back(rows->text(i, 0));
        return addresses;
    };
    eventually("the abandoned row is cleared", [&] { return remaining().size() == 1; });
    EXPECT_EQ(remaining(), std::vector<std::string>{"recent@" + kMailDomain});
}

// The log in the public formats does not depend on where it is stored or which instance
// answers: the same registrations in the same order give the same checkpoint and tile bytes
// from both PostgreSQL instances and from a SQLite directory with the same key.
TEST(DirectoryInstances, EveryInstanceAndBothStoresServeTheSameCheckpointAndTiles) {
    TempFolder folder;
    TempFolder sqlite_folder;
    const auto arguments = directory_arguments(folder, 10);
    const std::string public_key = directory_public_key(folder);
    std::array<Instance, 2> instances{Instance(arguments), Instance(arguments)};
    Instance on_sqlite(with_option(arguments, "--database", "sqlite:" + (sqlite_folder.path() / "log.sqlite3").string()));
    constexpr std::uint64_t kSize = 257;  // a full and a partial level-0 tile, a partial level-1 tile
    const std::vector<Attempt> attempts = prepared_attempts(kSize);

    std::array<std::unique_ptr<httplib::SSLClient>, 3> clients{instances[0].client(), instances[1].client(),
                                                               on_sqlite.client()};
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        // One at a time, so both logs take them in the same order; the PostgreSQL log from
        // either instance in turn.
        for (std::size_t to : {i % 2, std::size_t{2}}) {
            auto answer = clients[to]->Post(entry_path(attempts[i].address), attempts[i].body, "application/json");
            ASSERT_TRUE(answer) << attempts[i].address;
            ASSERT_EQ(answer->status, 200) << answer->body;
        }
    }
    eventually("both instances serve the whole log", [&] {
        return tree_head(*clients[0]).size == kSize && tree_head(*clients[1]).size == kSize;
    });

    const auto checkpoint = [](httplib::SSLClient& client) { return client.Get("/v1/directory/log/checkpoint")->body; };
    const std::string note = checkpoint(*clients[2]);
    const MirroredLog expected = mirror_log(*clients[2], kSize);
    expect_checkpoint(note, kSize, expected.root, public_key);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("instance " + std::to_string(i));
        EXPECT_EQ(checkpoint(*clients[i]), note);
        EXPECT_EQ(mirror_log(*clients[i], kSize).tiles, expected.tiles);
    }
}

}  // namespace
}  // namespace hushbox::test
