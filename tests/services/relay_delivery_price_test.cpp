// What a delivery costs a sender, through the real relay: a proof sent again stores and counts
// nothing, and the difficulty grows with the blob's size and the store's fullness, announced
// before a delivery and in the refusal of one whose proof falls short.
#include <gtest/gtest.h>

#include <thread>

#include "tests/services/support/relay_fixture.hpp"

namespace hushbox::test {
namespace {

class RelayDeliveryPrice : public RelayTest {};

// One solved delivery sent a thousand times, from several connections at once, neither fills the
// mailbox nor uses up its rate: the owner's correspondents still get through.
TEST_F(RelayDeliveryPrice, AReplayedProofStoresAndCountsNothing) {
    start({"--mailbox-deliveries-per-minute", "3"});
    const std::string token = token_for("jammed");
    const std::string blob = "solved once";
    const std::string body = delivery_body(token, blob, solve_pow(token, blob, asked_bits(*client, blob.size())));
    constexpr int kSenders = 4;
    constexpr int kReplaysEach = 250;
    std::vector<std::map<int, int>> tallies(kSenders);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            auto sender = relay_client(relay->port());
            for (int i = 0; i < kReplaysEach; ++i) {
                auto result = sender->Post("/v1/relay/deliver", body, "application/json");
                ++tallies[s][result ? result->status : 0];
                if (result && result->status == 200 && json_of(result) != nlohmann::json({{"delivered", true}})) {
                    ADD_FAILURE() << result->body;
                }
            }
        });
    }
    for (auto& sender : senders) sender.join();
    for (const auto& tally : tallies) EXPECT_EQ(tally, (std::map<int, int>{{200, kReplaysEach}}));

    auto honest = deliver(*client, token, "an honest message");
    ASSERT_TRUE(honest);
    EXPECT_EQ(honest->status, 200) << honest->body;
    EXPECT_EQ(payloads_of(owner_for("jammed")), (std::vector<std::string>{blob, "an honest message"}));
}

// Only stored deliveries count towards a mailbox's rate: refusals for space leave it untouched.
TEST_F(RelayDeliveryPrice, OnlyStoredDeliveriesCountTowardsTheRate) {
    // Frames of these blobs take 1024 bytes each: two fit in the mailbox.
    start({"--mailbox-max-bytes", "2048", "--mailbox-deliveries-per-minute", "3"});
    const auto owner = owner_for("counted");
    const struct {
        std::string blob;
        int status;
    } steps[] = {{"one", 200}, {"two", 200}, {"three", 507}, {"four", 507}, {"five", 507}, {"six", 507}};
    for (const auto& step : steps) EXPECT_EQ(deliver(*client, owner.token, step.blob)->status, step.status) << step.blob;
    ASSERT_EQ(delete_payloads(*client, owner, {"one", "two"}), 2);
    EXPECT_EQ(deliver(*client, owner.token, "seven")->status, 200);
    auto limited = deliver(*client, owner.token, "eight");
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->status, 429);
    EXPECT_EQ(payloads_of(owner), std::vector<std::string>{"seven"});
}

// 16 bits for a frame of 1 KiB, one more per doubling of the frame's bucket, and one more for
// each fifth of the store in use, up to four.
TEST_F(RelayDeliveryPrice, TheDifficultyFollowsTheSizeBucketAndTheStoresFullness) {
    // Ten frames of 1 KiB fill the store; two of them are a fifth.
    start({"--store-max-bytes", "10240", "--max-blob-bytes", "4096", "--mailbox-deliveries-per-minute", "1000"});
    const struct {
        std::size_t blob;
        int size_bits;
    } sizes[] = {{1, 0}, {1020, 0}, {1021, 1}, {2044, 1}, {2045, 2}, {4092, 2}, {4093, 3}, {4096, 3}};
    const std::string token = token_for("filling");
    int delivered = 0;
    for (int fifths = 0; fifths <= 4; ++fifths) {
        SCOPED_TRACE(std::to_string(fifths) + " fifths in use");
        for (const auto& size : sizes) EXPECT_EQ(asked_bits(*client, size.blob), 16 + size.size_bits + fifths) << size.blob;
        for (int i = 0; i < 2; ++i) {
            const std::string blob = "filler " + std::to_string(delivered++);
            if (fifths == 4) {
                // A proof one bit short is refused with the bits it needs; one that reaches them is taken.
                const auto short_proof = client->Post(
                    "/v1/relay/deliver", delivery_body(token, blob, solve_pow(token, blob, 19, true)), "application/json");
                ASSERT_TRUE(short_proof);
                EXPECT_EQ(short_proof->status, 422);
                EXPECT_EQ(json_of(short_proof),
                          nlohmann::json({{"error", "proof of work does not reach 20 leading zero bits"}, {"bits", 20}}));
            }
            const auto taken = deliver(*client, token, blob);
            ASSERT_TRUE(taken);
            EXPECT_EQ(taken->status, 200) << taken->body;
        }
    }
    // Full: the price stays at its top, and the store refuses for space.
    EXPECT_EQ(asked_bits(*client, 1), 20);
    EXPECT_EQ(deliver(*client, token, "one too many")->status, 507);
}

TEST_F(RelayDeliveryPrice, TheDifficultyOfAMalformedOrOversizedBlobSizeIsRefused) {
    start({"--max-blob-bytes", "4096"});
    const std::string error = "size must be a number of bytes from 1 to 4096";
    std::vector<ExpectedRefusal> cases;
    for (const std::string query : {"", "?size=", "?size=0", "?size=01", "?size=-1", "?size=1.5", "?size=abc", "?size=4097",
                                    "?size=99999999999999999999", "?size=999999999999999999999999", "?size=1&size=2",
                                    "?bytes=10"}) {
        cases.push_back({"GET", "/v1/relay/difficulty" + query, "", 400, error});
    }
    expect_refusals(*client, cases, "");
    EXPECT_EQ(asked_bits(*client, 4096), 16 + 3);
}

}  // namespace
}  // namespace hushbox::test
