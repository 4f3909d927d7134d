// The directory under concurrent registrations, a hard kill while it sequences, and hostile
// input: nothing acknowledged is lost, every proof verifies, the process survives.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/merkle_check.hpp"
#include "tests/services/support/raw_exchange.hpp"

namespace hushbox::test {
namespace {

// Starts the real directory binary, loads or abuses it over the network, and then checks what its
// log still proves. Attempts are prepared with attempts_for and sent by register_all, which fills
// in status and entry of each one; the tests read these after it has joined its threads. Returned
// proofs are then held against a later tree head, so a log that dropped or rewrote an acknowledged
// entry would be noticed. The last test sends malformed input and expects client errors, an empty
// log and a clean stop.
struct Attempt {
    std::string address;
    std::string body;  // signed and solved ahead, so the registrations arrive together
    int status = 0;    // 0: no answer
    nlohmann::json entry = nullptr;
};

// Each attempt with keys of its own (contested addresses get different keys per attempt).
std::vector<Attempt> attempts_for(const std::vector<std::string>& addresses) {
    std::vector<Attempt> attempts;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // The index is part of the key name. contested0 stands at indexes 100, 110 and 120, so its
        // three attempts have three different keys and the winner can be told from the losers.
        attempts.push_back({addresses[i], registration_body(addresses[i], addresses[i] + std::to_string(i))});
    }
    return attempts;
}

// Runs every registration on its own connection at the same time.
void register_all(int port, std::vector<Attempt>& attempts, std::atomic<int>* acknowledged = nullptr) {
    // Each thread writes only its own element and the vector does not change size meanwhile, so
    // the attempts need no lock. The counter is shared between threads and must be atomic.
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < attempts.size(); ++i) {
        threads.emplace_back([&, i] {
            auto client = directory_client(port, certs_file("ca.crt"));
            auto result = client->Post(entry_path(attempts[i].address), attempts[i].body, "application/json");
            // No answer, for example because the service was killed, leaves status at 0 and entry
            // null.
            if (!result) return;
            attempts[i].status = result->status;
            // With exceptions off, a body that is not JSON gives a discarded value; an exception
            // escaping the thread would end the test program.
            attempts[i].entry = nlohmann::json::parse(result->body, nullptr, false);
            if (acknowledged && result->status == 200) ++*acknowledged;
        });
    }
    // The threads hold references to the caller's attempts, so they must finish before this
    // returns.
    for (auto& thread : threads) thread.join();
}

TEST(DirectoryLoad, ConcurrentRegistrationsAreAllSequencedAndProven) {
    TempFolder folder;
    const std::string public_key = directory_public_key(folder);
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, directory_arguments(folder, 300, 160), folder.path());
    directory.start();
    std::vector<std::string> addresses;
    for (int i = 0; i < 100; ++i) addresses.push_back("user" + std::to_string(i) + "@" + kMailDomain);
    // Ten addresses claimed by three registrations each at once: exactly one may win.
    for (int i = 0; i < 30; ++i) addresses.push_back("contested" + std::to_string(i % 10) + "@" + kMailDomain);
    std::vector<Attempt> attempts = attempts_for(addresses);
    register_all(directory.port(), attempts);

    auto client = directory_client(directory.port(), certs_file("ca.crt"));
    const TreeHeadSeen final_head = tree_head(*client);
    // 100 single addresses plus 10 contested ones. The 20 losing registrations must not have added
    // a leaf.
    EXPECT_EQ(final_head.size, 110u);
    std::map<std::string, int> wins;
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.address);
        ASSERT_TRUE(attempt.status == 200 || attempt.status == 409) << attempt.status;
        // A conflict is the expected answer for the losers of a contested address; the counts
        // after the loop make sure that nobody else got one.
        if (attempt.status == 409) continue;
        ++wins[attempt.address];
        expect_entry_verifies(attempt.entry, attempt.address, public_key);
        const auto& proof = attempt.entry["proof"];
        // The proof may refer to a smaller tree than the final one. That earlier tree must be a
        // prefix of the final log.
        expect_consistent(*client, {proof["treeSize"], hex_bytes(proof["rootHash"])}, final_head);
        const nlohmann::json now = json_of(client->Get(entry_path(attempt.address)));
        // As each attempt has its own keys, this would show a later registration replacing the
        // acknowledged winner.
        EXPECT_EQ(now["signingPublicKey"], attempt.entry["signingPublicKey"]);
        expect_entry_verifies(now, attempt.address, public_key);
    }
    // Together with the count of 1 per address this means exactly one success for each of the 110
    // addresses. Two successes for contested3 would give it a count of 2.
    EXPECT_EQ(wins.size(), 110u);
    for (const auto& [address, count] : wins) EXPECT_EQ(count, 1) << address;
}

TEST(DirectoryFaults, AHardKillWhileSequencingLosesNoAcknowledgedRegistration) {
    TempFolder folder;
    // The same arguments and folder serve the three rounds and the final start, so each start has
    // to take up the log as the last kill left it.
    const auto arguments = directory_arguments(folder, 100, 64);
    const std::string public_key = directory_public_key(folder);
    std::vector<Attempt> acknowledged;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> addresses;
        // The round is part of the name, so r0n5 and r1n5 differ and a later round does not
        // conflict with an earlier one.
        for (int i = 0; i < 60; ++i) addresses.push_back("r" + std::to_string(round) + "n" + std::to_string(i) + "@" + kMailDomain);
        std::vector<Attempt> attempts = attempts_for(addresses);
        ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, arguments, folder.path());
        directory.start();
        std::atomic<int> acks = 0;
        // Runs beside this thread so that the kill can fall among registrations still in flight;
        // the wait below ends at the first acknowledgement.
        std::thread load([&] { register_all(directory.port(), attempts, &acks); });
        while (acks == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        directory.kill_hard();
        // Must come before the attempts are read, and before they go out of scope while client
        // threads still use them.
        load.join();
        for (const Attempt& attempt : attempts) {
            // Only a 200 is a promise. An unanswered registration may or may not have reached the
            // log.
            if (attempt.status == 200) acknowledged.push_back(attempt);
        }
    }
    // Without this, a run with no acknowledgements would pass the checks below without testing
    // anything.
    ASSERT_FALSE(acknowledged.empty());

    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, arguments, folder.path());
    directory.start();
    auto client = directory_client(directory.port(), certs_file("ca.crt"));
    const TreeHeadSeen head = tree_head(*client);
    // Not an equality: registrations recorded just before a kill, whose answer was never received,
    // may be in the log too.
    EXPECT_GE(head.size, acknowledged.size());
    for (const Attempt& attempt : acknowledged) {
        SCOPED_TRACE(attempt.address);
        const nlohmann::json entry = json_of(client->Get(entry_path(attempt.address)));
        EXPECT_EQ(entry["signingPublicKey"], attempt.entry["signingPublicKey"]);
        expect_entry_verifies(entry, attempt.address, public_key);
        const auto& proof = attempt.entry["proof"];
        expect_consistent(*client, {proof["treeSize"], hex_bytes(proof["rootHash"])}, head);
    }
}

TEST(DirectoryFaults, HostileRequestsGetRefusalsAndTheServiceStaysUp) {
    TempFolder folder;
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, directory_arguments(folder), folder.path());
    directory.start();

    // Bytes that are no TLS handshake at all.
    for (const std::string& garbage : {std::string("GET / HTTP/1.1\r\n\r\n"), std::string(5000, '\x16'),
                                       std::string("\x16\x03\x01\xff\xff", 5) + std::string(100, 'x')}) {
        // None of these may get an HTTP status back, and the server has to go on accepting
        // connections afterwards.
        EXPECT_EQ(raw_status(raw_exchange(directory.port(), garbage)), 0);
    }

    auto client = directory_client(directory.port(), certs_file("ca.crt"));
    const std::string address_path = entry_path("deep@" + kMailDomain);
    struct Case {
        std::string path;
        std::string body;
    };
    // The first four attack the body under a well-formed address, the others the address in the
    // path. The literal with a NUL gives its length of 4, as it would otherwise end at the NUL.
    const Case cases[] = {
        {address_path, std::string(2000, '[') + std::string(2000, ']')},
        {address_path, std::string("\xff\xfe\x00{", 4)},
        {address_path, R"({"signingPublicKey":{"$ne":null},"ratchetPublicKey":[],"ratchetEpoch":1e999})"},
        {address_path, R"({"signingPublicKey":")" + std::string(3000, 'a') + "\"}"},
        {"/v1/directory/" + std::string(9000, 'a'), "{}"},
        {"/v1/directory/%ff%fe%40hushbox.test", "{}"},
        {"/v1/directory/..%2f..%2fetc%40hushbox.test", "{}"},
        {"/v1/directory/bob%40hushbox.test'%3B--", "{}"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.path.substr(0, 60) + " " + item.body.substr(0, 40));
        auto result = client->Post(item.path, item.body, "application/json");
        // An answer is required, so dropping the connection does not count as a refusal here.
        ASSERT_TRUE(result);
        EXPECT_GE(result->status, 400);
        EXPECT_LT(result->status, 500);
        EXPECT_TRUE(json_of(result).contains("error"));
    }
    auto oversized_header = client->Get("/v1/directory/tree", {{"X-Filler", std::string(20000, 'h')}});
    // Either closing the connection or a 4xx answer is accepted for a 20000-byte header.
    EXPECT_TRUE(!oversized_header || (oversized_header->status >= 400 && oversized_header->status < 500));

    // A new client, so a connection lost over the oversized header cannot disturb the last checks.
    client = directory_client(directory.port(), certs_file("ca.crt"));
    // None of the refused requests may have left an entry.
    EXPECT_EQ(tree_head(*client).size, 0u);
    EXPECT_EQ(directory.stop(), 0);
}

}  // namespace
}  // namespace hushbox::test
