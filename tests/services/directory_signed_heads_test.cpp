// The directory's signed tree heads over real HTTPS, verified with OpenSSL over the exact byte
// layout: every head it serves, the head in each proof, replays, restarts and re-signing when idle.
#include <chrono>
#include <thread>

#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/merkle_check.hpp"

namespace hushbox::test {
namespace {

// Every call is a new request, so comparing two results compares what the directory served at two
// moments.
nlohmann::json signed_head(httplib::SSLClient& client) { return json_of(client.Get("/v1/directory/tree")); }

TEST(DirectorySignedHeads, EveryHeadIsSignedAndEachProofCarriesTheHeadOfItsTree) {
    TempFolder folder;
    const std::string public_key = directory_public_key(folder);
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, directory_arguments(folder), folder.path());
    directory.start();
    auto client = directory_client(directory.port(), certs_file("ca.crt"));

    const nlohmann::json empty = signed_head(*client);
    expect_head_signed(empty, public_key);
    EXPECT_EQ(empty["treeSize"], 0);
    // The root of an empty tree depends on neither the key nor the time, so it can be written out
    // here as a constant.
    EXPECT_EQ(empty["rootHash"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    std::vector<nlohmann::json> answers;
    for (const std::string name : {"ann", "ben", "cat"}) {
        const std::string address = name + "@" + kMailDomain;
        auto registered = client->Post(entry_path(address), registration_body(address, name), "application/json");
        ASSERT_TRUE(registered);
        ASSERT_EQ(registered->status, 200) << registered->body;
        // The answers are kept because each holds the head of a different tree, of size 1, 2 and
        // 3; the last loop compares them all with the final head.
        answers.push_back(json_of(registered));
        expect_entry_verifies(answers.back(), address, public_key);
        // The registration's proof is against the tree it was sequenced into, and that tree's
        // head is the one published now.
        EXPECT_EQ(answers.back()["proof"]["signedTreeHead"], signed_head(*client));
    }
    // Heads of the same tree are the same head: replays carry one timestamp and signature.
    const nlohmann::json current = signed_head(*client);
    EXPECT_EQ(current["treeSize"], 3);
    EXPECT_EQ(signed_head(*client), current);
    for (const std::string name : {"ann", "ben", "cat"}) {
        const auto entry = json_of(client->Get(entry_path(name + "@" + kMailDomain)));
        expect_entry_verifies(entry, name + "@" + kMailDomain, public_key);
        // The lookups come after all three registrations, so even ann, whose registration was
        // proven against a tree of one, is now proven against the tree of three.
        EXPECT_EQ(entry["proof"]["signedTreeHead"], current);
    }
    // A later head never goes back in time, and earlier heads stay consistent with it.
    for (const auto& answer : answers) {
        const auto& head = answer["proof"]["signedTreeHead"];
        // Equality is allowed because the last answer carries the current head itself, and two
        // heads may fall into the same millisecond.
        EXPECT_LE(head["timestamp"].get<std::uint64_t>(), current["timestamp"].get<std::uint64_t>());
        // Checks the steps from 1 to 3, from 2 to 3, and from 3 to itself, so the earlier trees
        // must be beginnings of the final one.
        expect_consistent(*client, {head["treeSize"], hex_bytes(head["rootHash"])},
                          {current["treeSize"], hex_bytes(current["rootHash"])});
    }
}

TEST(DirectorySignedHeads, AnIdleHeadIsSignedAgainWithAFreshTimestamp) {
    TempFolder folder;
    const std::string public_key = directory_public_key(folder);
    // One second keeps the test short; the polling below allows far more time than that for a slow
    // machine.
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, with_option(directory_arguments(folder), "--head-refresh-seconds", "1"),
                             folder.path());
    directory.start();
    auto client = directory_client(directory.port(), certs_file("ca.crt"));
    const std::string address = "idle@" + kMailDomain;
    ASSERT_EQ(client->Post(entry_path(address), registration_body(address, "idle"), "application/json")->status, 200);

    const nlohmann::json first = signed_head(*client);
    // Starting as a copy of first makes the loop fetch at least once. It ends at a new timestamp
    // or at the deadline, and the assertion after it tells the two apart.
    nlohmann::json later = first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (later["timestamp"] == first["timestamp"] && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        later = signed_head(*client);
    }
    ASSERT_NE(later["timestamp"], first["timestamp"]) << "the head was not signed again within 30 s";
    expect_head_signed(later, public_key);
    EXPECT_GT(later["timestamp"].get<std::uint64_t>(), first["timestamp"].get<std::uint64_t>());
    // Timestamps are in milliseconds, so a refresh interval of one second means a distance of at
    // least 1000: a head of 5000 may be followed by one of 6000, not by one of 5200.
    EXPECT_GE(later["timestamp"].get<std::uint64_t>() - first["timestamp"].get<std::uint64_t>(), 1000u);
    EXPECT_NE(later["signature"], first["signature"]);
    // Same tree, same root: only the time and the signature are new.
    EXPECT_EQ(later["treeSize"], first["treeSize"]);
    EXPECT_EQ(later["rootHash"], first["rootHash"]);

    const auto entry = json_of(client->Get(entry_path(address)));
    expect_entry_verifies(entry, address, public_key);
    // Not an equality: the refresh goes on, so the lookup may already carry a newer head than the
    // one fetched last.
    EXPECT_GE(entry["proof"]["signedTreeHead"]["timestamp"].get<std::uint64_t>(), later["timestamp"].get<std::uint64_t>());
}

TEST(DirectorySignedHeads, ANewSigningKeySignsTheSameTreeAgainAtStart) {
    TempFolder folder;
    auto arguments = directory_arguments(folder);
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, arguments, folder.path());
    directory.start();
    auto client = directory_client(directory.port(), certs_file("ca.crt"));
    const std::string address = "rotate@" + kMailDomain;
    ASSERT_EQ(client->Post(entry_path(address), registration_body(address, "rotate"), "application/json")->status, 200);
    const nlohmann::json before = signed_head(*client);
    // The first process must be gone before another one opens the same log.
    ASSERT_EQ(directory.stop(), 0);

    TempFolder other;
    // Only the key option changes. The log is the same, so any difference between the two heads
    // comes from the new key.
    ServiceProcess rotated(HUSHBOX_DIRECTORY_BIN, with_option(arguments, "--signing-key", signing_key_file(other)),
                           folder.path());
    rotated.start();
    client = directory_client(rotated.port(), certs_file("ca.crt"));
    const nlohmann::json after = signed_head(*client);
    // The old signature would fail under this key, so passing shows that the stored head was not
    // simply served again.
    expect_head_signed(after, directory_public_key(other));
    EXPECT_EQ(after["treeSize"], before["treeSize"]);
    EXPECT_EQ(after["rootHash"], before["rootHash"]);
    // A new key does not reset the clock of the log: its head may not be older than the last one
    // signed with the previous key.
    EXPECT_GE(after["timestamp"].get<std::uint64_t>(), before["timestamp"].get<std::uint64_t>());
}

}  // namespace
}  // namespace hushbox::test
