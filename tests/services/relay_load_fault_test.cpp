// The relay under concurrent deliveries, a hard kill while it stores, and hostile bytes:
// nothing acknowledged is lost and the process never falls over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "tests/services/support/raw_exchange.hpp"
#include "tests/services/support/relay_fixture.hpp"

namespace hushbox::test {
namespace {

// One delivery made ready ahead of sending, together with its outcome. `status` stays 0 when no
// answer came, which is how a test tells an unanswered delivery from a refused one.
struct Parcel {
    std::string owner_seed;
    std::string token;
    std::string blob;
    std::string body;
    int status = 0;
};

// Mailboxes of `per_token` distinct blobs each, every blob sent `copies` times, with the
// proofs of work solved up front. Copies keep the solving short; a mailbox keeps one of them.
std::vector<Parcel> parcels(const std::string& tag, int tokens, int per_token, int copies = 1) {
    std::vector<Parcel> distinct;
    for (int t = 0; t < tokens; ++t) {
        for (int i = 0; i < per_token; ++i) {
            distinct.push_back({tag + std::to_string(t), token_for(tag + std::to_string(t)), tag + " message " + std::to_string(t) + "/" + std::to_string(i), "", 0});
        }
    }
    std::vector<std::thread> solvers;
    for (std::size_t part = 0; part < 2; ++part) {
        // The two solvers take alternate elements, part 0 the indexes 0, 2, 4 and part 1 the
        // indexes 1, 3, 5. No element has two writers and the vector does not grow meanwhile, so
        // no lock is needed.
        solvers.emplace_back([&distinct, part] {
            for (std::size_t i = part; i < distinct.size(); i += 2) {
                // 16 bits is the price of a frame of up to 1 KiB while less than a fifth of the
                // store is in use; these short blobs stay in that bucket.
                distinct[i].body = delivery_body(distinct[i].token, distinct[i].blob,
                                                 solve_pow(distinct[i].token, distinct[i].blob, 16));
            }
        });
    }
    for (auto& solver : solvers) solver.join();
    std::vector<Parcel> out;
    // Copies follow in whole rounds, each with its solved body: with 50 distinct blobs and 4
    // copies, equal bodies sit at i, i + 50, i + 100 and i + 150.
    for (int copy = 0; copy < copies; ++copy) out.insert(out.end(), distinct.begin(), distinct.end());
    return out;
}

// Starts one thread and one client per parcel before joining any of them. The threads hold
// references into `all`, so it must not be resized, nor its statuses read, until this returns.
// `acknowledged` goes up as each 200 arrives, so another thread can follow the progress meanwhile.
void deliver_all(int port, std::vector<Parcel>& all, std::atomic<int>* acknowledged = nullptr) {
    std::vector<std::thread> threads;
    for (auto& parcel : all) {
        threads.emplace_back([&parcel, port, acknowledged] {
            auto client = relay_client(port);
            auto result = client->Post("/v1/relay/deliver", parcel.body, "application/json");
            if (!result) return;
            parcel.status = result->status;
            if (acknowledged && result->status == 200) ++*acknowledged;
        });
    }
    for (auto& thread : threads) thread.join();
}

std::vector<std::string> payloads(httplib::Client& client, const std::string& owner_seed) {
    std::vector<std::string> out;
    for (const auto& frame : poll_frames(client, owner_for(owner_seed))) out.push_back(unframe(frame));
    return out;
}

TEST(RelayLoad, TwoHundredConcurrentDeliveriesAreAllKept) {
    TempFolder folder;
    ServiceProcess relay(HUSHBOX_RELAY_BIN, relay_arguments(folder, {"--threads", "220"}), folder.path());
    // 25 mailboxes of 2 blobs, each sent 4 times, make the 200 deliveries.
    auto all = parcels("load", 25, 2, 4);
    ASSERT_EQ(all.size(), 200u);
    relay.start();
    deliver_all(relay.port(), all);
    auto client = relay_client(relay.port());
    std::map<std::string, std::set<std::string>> expected;
    for (const auto& parcel : all) {
        EXPECT_EQ(parcel.status, 200);
        // The set folds the copies together: each mailbox has eight deliveries answered with 200
        // but must hold just two blobs.
        expected[parcel.owner_seed].insert(parcel.blob);
    }
    for (auto& [owner_seed, blobs] : expected) {
        auto got = payloads(*client, owner_seed);
        // Concurrent deliveries arrive in no fixed order, while the set iterates sorted; after
        // sorting, a lost or doubled blob makes the lists differ.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, std::vector<std::string>(blobs.begin(), blobs.end()));
    }
}

TEST(RelayFaults, AHardKillWhileStoringLosesNoAcknowledgedDelivery) {
    TempFolder folder;
    auto all = parcels("kill", 10, 3, 2);
    ServiceProcess relay(HUSHBOX_RELAY_BIN, relay_arguments(folder, {"--threads", "64"}), folder.path());
    relay.start();
    std::atomic<int> acks = 0;
    // Sending runs on a thread of its own so that this one can kill the relay while deliveries are
    // still under way.
    std::thread load([&] { deliver_all(relay.port(), all, &acks); });
    while (acks < 3) std::this_thread::sleep_for(std::chrono::microseconds(200));
    relay.kill_hard();
    // The senders write the plain `status` fields, so they must have ended before the loop below
    // reads them.
    load.join();

    relay.start();
    auto client = relay_client(relay.port());
    int checked = 0;
    for (const auto& parcel : all) {
        // A delivery without a 200 may or may not have been stored, so it proves nothing either
        // way. For the same reason the check below looks for the blob instead of comparing the
        // whole mailbox.
        if (parcel.status != 200) continue;
        auto got = payloads(*client, parcel.owner_seed);
        EXPECT_NE(std::find(got.begin(), got.end(), parcel.blob), got.end()) << parcel.blob;
        ++checked;
    }
    // Without this the test would pass having checked nothing; the kill waited for three
    // acknowledgements, so at least three parcels must have been looked up.
    EXPECT_GE(checked, 3);
}

TEST(RelayFaults, HostileBytesGetRefusalsAndTheServiceStaysUp) {
    TempFolder folder;
    ServiceProcess relay(HUSHBOX_RELAY_BIN, relay_arguments(folder, {"--max-blob-bytes", "1024"}), folder.path());
    relay.start();
    // The header block is left open here: each case adds its own framing header and the blank line
    // that ends the block.
    const std::string post = "POST /v1/relay/deliver HTTP/1.1\r\nHost: x\r\n";
    const std::string hostile[] = {
        "GARBAGE\r\n\r\n",
        std::string(4096, '\0'),
        post + "Content-Length: 99999999999\r\n\r\n{}",
        post + "Content-Length: -1\r\n\r\n{}",
        post + "Content-Length: 100\r\n\r\n{\"token\":",
        post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
        post + "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\n{}\r\n0\r\n\r\n",
        post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
        "GET /v1/relay/poll/" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /v1/relay/poll/x HTTP/1.1\r\n" + std::string(20000, 'h') + ": v\r\n\r\n",
        "GET /v1/relay/poll/%zz%00 HTTP/1.1\r\nHost: x\r\n\r\n",
        "DELETE /v1/relay/poll/" + token_for("x") + " HTTP/1.1\r\nHost: x\r\n\r\n",
        post + "Content-Length: 40\r\n\r\n{\"token\":[{\"a\":{\"b\":[null,1e400]}}]}  ",
    };
    for (const std::string& bytes : hostile) {
        // A 4xx or a 0 passes, while a success or a 5xx fails. The message shows only the first 80
        // bytes because some requests run to thousands.
        const int status = raw_status(raw_exchange(relay.port(), bytes));
        EXPECT_TRUE(status == 0 || (status >= 400 && status < 500)) << status << " for " << bytes.substr(0, 80);
    }
    auto client = relay_client(relay.port());
    // The relay has not been restarted since the hostile requests, so this shows the same process
    // still storing and serving.
    ASSERT_EQ(deliver(*client, token_for("still"), "alive")->status, 200);
    EXPECT_EQ(payloads(*client, "still"), std::vector<std::string>{"alive"});
    EXPECT_EQ(relay.stop(), 0);
}

}  // namespace
}  // namespace hushbox::test
