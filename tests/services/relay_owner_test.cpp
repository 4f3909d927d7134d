// The mailbox belongs to its owner: polls page through it and deletions empty it only with a
// proof of the ratchet private key against a current challenge key of the relay; every other
// request reads and deletes nothing. Runs the real relay.
#include <gtest/gtest.h>

#include "services/common/bytes.hpp"
#include "tests/services/support/relay_fixture.hpp"

namespace hushbox::test {
namespace {

// Fills mailboxes through deliver, then reads or empties them with requests whose mac covers a
// relay key, so a test fetches that key before it polls or deletes. Reading follows the next text
// from page to page until a page has none. The refusal tests damage one part of a valid request,
// compare the status and the JSON error, and read the mailboxes again to show that no mail was
// lost. The last test looks only at a rejected command line and needs no running relay.
constexpr std::size_t kPageBytes = 4 * 1024 * 1024;
// Bounds the whole HTTP body of one page, while kPageBytes bounds only the sum of its frames.
constexpr std::size_t kClientResponseLimit = 16 * 1024 * 1024;

class RelayOwner : public RelayTest {};

// Deletions name mail by the digest of the payload itself, without the length prefix and padding
// of its frame.
std::string digest_of(const std::string& payload) { return services::to_hex(services::sha256(payload)); }

// 64 blobs whose frames take 256 KiB each fill a 16 MiB mailbox; its owner reads it in four
// pages well within a client's response limit, deletes it, and mail is accepted again.
TEST_F(RelayOwner, AFloodedMailboxIsReadInPagesAndEmptiedByItsOwner) {
    // Priced from no base bits: at the default price these 16 MiB take minutes to solve.
    start({"--mailbox-deliveries-per-minute", "1000", "--pow-base-bits", "0"});
    const auto owner = owner_for("flooded");
    std::vector<std::string> delivered;
    for (int i = 0; i < 64; ++i) {
        // With the 4-byte length prefix the longest blob gives 262,140 + 4 = 262,144 bytes,
        // exactly 256 KiB. The blobs one or two bytes shorter are padded up to the same frame
        // size.
        std::string blob(256 * 1024 - 4 - i % 3, static_cast<char>('a' + i % 26));
        // The number has eight digits for each i, 10000000 to 10000063, so the blob keeps its
        // length. It marks the delivery's position, so a lost, repeated or swapped frame shows in
        // the final comparison.
        blob.replace(0, 8, std::to_string(10000000 + i));
        auto result = deliver(*client, owner.token, blob);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->status, 200) << i;
        delivered.push_back(blob);
    }
    // 64 frames of 262,144 bytes make exactly 16,777,216, so not even the smallest frame of 1 KiB
    // fits. The raised delivery rate keeps the rate limit from refusing before the storage limit
    // does.
    auto full = deliver(*client, owner.token, "one more");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, 507);

    const std::string relay_key = fetch_relay_key(*client);
    std::vector<std::string> read;
    // Empty text asks for the first page.
    std::string after;
    int pages = 0;
    while (true) {
        const PollPage page = poll_page(*client, owner, relay_key, after);
        ++pages;
        // A page without frames would make no progress, and the limit on pages further down relies
        // on each page bringing at least one.
        ASSERT_FALSE(page.frames.empty());
        std::size_t frame_bytes = 0;
        for (const auto& frame : page.frames) {
            frame_bytes += frame.size();
            read.push_back(unframe(frame));
        }
        // Sixteen frames of 256 KiB add up to exactly 4 MiB, so the bound has to include equality.
        // That full page is also why 64 frames take four pages.
        EXPECT_LE(frame_bytes, kPageBytes);
        EXPECT_LT(page.body_bytes, kClientResponseLimit);
        if (!page.next) break;
        after = *page.next;
        // Reached only when another page was promised. 64 frames at one or more per page need at
        // most 64 pages, so a relay that keeps returning a next text fails here instead of looping
        // forever.
        ASSERT_LT(pages, 64);
    }
    EXPECT_EQ(pages, 4);
    // Compares order as well as content: pages join up in delivery order, with no gap or overlap
    // at their borders.
    EXPECT_EQ(read, delivered);

    // Deletes exactly the first page's worth, so the count of 48 left shows that a deletion
    // reaches only the mail it names.
    EXPECT_EQ(delete_payloads(*client, owner, std::vector<std::string>(delivered.begin(), delivered.begin() + 16)), 16);
    EXPECT_EQ(payloads_of(owner).size(), 48u);
    // Names all 64 payloads although 16 are already gone. Digests that match nothing are no error
    // and are left out of the returned count.
    EXPECT_EQ(delete_payloads(*client, owner, delivered), 48);
    EXPECT_TRUE(payloads_of(owner).empty());
    auto again = deliver(*client, owner.token, "welcome back");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(payloads_of(owner), std::vector<std::string>{"welcome back"});
}

// A frame over the page budget must still be delivered, or it would block the mail behind it. It
// gets a page of its own, and the next text leads past it.
TEST_F(RelayOwner, AFrameLargerThanAPageComesAloneAndPagesResumeAfterIt) {
    start({"--max-blob-bytes", "5000000", "--pow-base-bits", "0"});
    const auto owner = owner_for("large");
    // Above the page budget of 4,194,304 bytes but below the 5,000,000 allowed for a blob by the
    // start option.
    const std::string large(4500000, 'L');
    ASSERT_EQ(deliver(*client, owner.token, "before")->status, 200);
    ASSERT_EQ(deliver(*client, owner.token, large)->status, 200);
    ASSERT_EQ(deliver(*client, owner.token, "after")->status, 200);

    const std::string relay_key = fetch_relay_key(*client);
    std::vector<std::size_t> page_sizes;
    std::vector<std::string> read;
    // Holds empty text, not nullopt, so the loop runs for the first page; a page without next ends
    // it.
    std::optional<std::string> after = "";
    while (after) {
        const PollPage page = poll_page(*client, owner, relay_key, *after);
        page_sizes.push_back(page.frames.size());
        for (const auto& frame : page.frames) read.push_back(unframe(frame));
        after = page.next;
        // Stops after a sixth page, so endless paging ends in a failed comparison rather than a
        // hang.
        if (page_sizes.size() > 5) break;
    }
    // The small mail in front is not joined with the large frame, since the two together exceed
    // the budget, and neither is the one behind it.
    EXPECT_EQ(page_sizes, (std::vector<std::size_t>{1, 1, 1}));
    EXPECT_EQ(read, (std::vector<std::string>{"before", large, "after"}));
}

// One refused request with its expected answer. The body is finished JSON text, so its mac is
// already computed when the table is built.
struct Refusal {
    std::string name;
    std::string path;
    std::string body;
    int status;
    std::string error;
};

// Each of these is refused or touches nothing; afterwards both mailboxes hold all they had.
TEST_F(RelayOwner, RequestsWithoutTheOwnersProofReadAndDeleteNothing) {
    start();
    const auto alice = owner_for("alice");
    const auto bob = owner_for("bob");
    const auto mallory = owner_for("mallory");
    for (const char* blob : {"alice one", "alice two"}) ASSERT_EQ(deliver(*client, alice.token, blob)->status, 200);
    ASSERT_EQ(deliver(*client, bob.token, "bob one")->status, 200);

    const std::string key = fetch_relay_key(*client);
    // Builds a valid poll by alice and then applies the change. The mac is not computed again, so
    // a changed field that the mac covers no longer matches it.
    const auto poll = [&](auto change) {
        nlohmann::json body = poll_body(alice, key, "");
        change(body);
        return body.dump();
    };
    // Same scheme for a deletion that names "alice one", which would succeed without the change.
    const auto deletion = [&](auto change) {
        nlohmann::json body = delete_body(alice, key, {digest_of("alice one")});
        change(body);
        return body.dump();
    };
    // Computes the mac with the given signer's key over any message, so a proof can name alice's
    // token while coming from someone else.
    const auto signed_by = [&](const MailboxOwner& signer, const std::string& message) {
        return owner_mac(signer, key, message);
    };
    // Keys whose shared secret is zero whatever the relay's key: 0 and 1 on the curve.
    const std::string zero_key = std::string(64, '0');
    // The coordinate is little-endian: the value 1 is byte 01 followed by 31 zero bytes.
    const std::string one_key = "01" + std::string(62, '0');
    const auto small_order = [&](const std::string& public_key) {
        // Hashing the key's 32 raw bytes, not its hex text, gives the token that belongs to it.
        // The token check therefore passes, and the refusal has to come from the proof.
        const std::string token = services::to_hex(services::sha256(services::from_lower_hex(public_key)));
        return nlohmann::json{{"token", token}, {"publicKey", public_key}, {"relayKey", key}, {"after", ""},
                              {"mac", services::to_hex(std::string(32, '\0'))}}
            .dump();
    };
    const std::string not_hex = "must be 64 lower-case hexadecimal digits";
    const std::string proof = "owner proof does not verify";
    // The expected texts also fix the order of the checks. Setting after to "1" is well formed and
    // fails as a proof, while "01" breaks the same mac but gets 400, so the format is checked
    // first. An unknown relayKey is likewise reported before the mac that no longer fits it.
    // Twenty nines have as many digits as the largest 64-bit number, 18446744073709551615, but
    // exceed it.
    const std::vector<Refusal> cases = {
        {"another key for the token", "/v1/relay/poll",
         poll([&](auto& b) { b["publicKey"] = services::to_hex(mallory.public_key); }), 403,
         "token is not the SHA-256 of publicKey"},
        {"mallory's own proof for alice's token", "/v1/relay/poll",
         poll([&](auto& b) {
             // Starts from a request that is consistent for mallory and swaps only the token, so
             // the link between token and publicKey is what refuses it.
             b = poll_body(mallory, key, "");
             b["token"] = alice.token;
         }),
         403, "token is not the SHA-256 of publicKey"},
        {"a mac made with another private key", "/v1/relay/poll",
         poll([&](auto& b) { b["mac"] = signed_by(mallory, poll_message(alice.token, key, "")); }), 403, proof},
        {"a wrong mac", "/v1/relay/poll",
         poll([&](auto& b) { b["mac"] = services::to_hex(services::sha256("guess")); }), 403, proof},
        {"a mac for another page", "/v1/relay/poll", poll([&](auto& b) { b["after"] = "1"; }), 403, proof},
        {"a relay key the relay never made", "/v1/relay/poll",
         poll([&](auto& b) { b["relayKey"] = services::to_hex(services::sha256("not the relay's")); }), 403,
         "relayKey has expired; fetch a new challenge"},
        {"the zero public key", "/v1/relay/poll", small_order(zero_key), 403, proof},
        {"a public key of small order", "/v1/relay/poll", small_order(one_key), 403, proof},
        {"no mac", "/v1/relay/poll", poll([](auto& b) { b.erase("mac"); }), 400, "mac " + not_hex},
        {"an upper-case token", "/v1/relay/poll",
         poll([&](auto& b) { b["token"] = services::to_hex(std::string(32, '\xab')).replace(0, 1, "A"); }), 400,
         "token " + not_hex},
        {"a short relay key", "/v1/relay/poll", poll([&](auto& b) { b["relayKey"] = key.substr(2); }), 400,
         "relayKey " + not_hex},
        {"an after with a leading zero", "/v1/relay/poll", poll([](auto& b) { b["after"] = "01"; }), 400,
         "after must be empty or the next text of a previous page"},
        {"an after that is a number", "/v1/relay/poll", poll([](auto& b) { b["after"] = 1; }), 400,
         "after must be empty or the next text of a previous page"},
        {"an after beyond 64 bits", "/v1/relay/poll", poll([](auto& b) { b["after"] = std::string(20, '9'); }), 400,
         "after must be empty or the next text of a previous page"},
        {"a body that is not an object", "/v1/relay/poll", "[]", 400, "body is not a JSON object"},
        {"a deletion with a wrong mac", "/v1/relay/delete",
         deletion([&](auto& b) { b["mac"] = signed_by(mallory, delete_message(alice.token, key, {digest_of("alice one")})); }),
         403, proof},
        {"a deletion's mac over other digests", "/v1/relay/delete",
         deletion([&](auto& b) { b["digests"].push_back(digest_of("alice two")); }), 403, proof},
        {"a deletion for alice's token by mallory", "/v1/relay/delete",
         deletion([&](auto& b) {
             // The deletion endpoint must make the same link between token and publicKey as the
             // poll does.
             b = delete_body(mallory, key, {digest_of("alice one")});
             b["token"] = alice.token;
         }),
         403, "token is not the SHA-256 of publicKey"},
        {"digests that are not hex", "/v1/relay/delete",
         deletion([](auto& b) { b["digests"] = {std::string(64, 'G')}; }), 400,
         "digests must be an array of 64 lower-case hexadecimal digits each"},
        {"digests that are not an array", "/v1/relay/delete", deletion([](auto& b) { b["digests"] = "all"; }), 400,
         "digests must be an array of 64 lower-case hexadecimal digits each"},
    };
    for (const Refusal& item : cases) {
        SCOPED_TRACE(item.name);
        auto result = client->Post(item.path, item.body, "application/json");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, item.status);
        // The whole JSON object is compared, so an additional field in a refusal fails the test
        // too.
        nlohmann::json expected = {{"error", item.error}};
        // Only the expired key's refusal carries a code: a client fetches a new challenge on it alone.
        if (item.error == "relayKey has expired; fetch a new challenge") expected["code"] = "relay-key-expired";
        EXPECT_EQ(json_of(result), expected);
    }

    // Alice's valid proof over bob's digests deletes nothing of bob's, and nothing of hers.
    EXPECT_EQ(delete_payloads(*client, alice, {"bob one"}), 0);
    // The unauthenticated poll of the past is gone.
    auto old_poll = client->Get("/v1/relay/poll/" + alice.token);
    ASSERT_TRUE(old_poll);
    EXPECT_EQ(old_poll->status, 404);
    EXPECT_EQ(json_of(old_poll), nlohmann::json({{"error", "not found"}}));

    // Checked after all the requests, so a deletion that was answered with a refusal but carried
    // out anyway would show here.
    EXPECT_EQ(payloads_of(alice), (std::vector<std::string>{"alice one", "alice two"}));
    EXPECT_EQ(payloads_of(bob), std::vector<std::string>{"bob one"});
}

// A key stays good for the period after the one it was made in, then proofs made with it fail.
TEST_F(RelayOwner, ARelayKeyServesTwoPeriodsThenIsRefused) {
    // Short periods let the test live through two key changes in real time.
    start({"--relay-key-seconds", "2"});
    const auto owner = owner_for("rotating");
    ASSERT_EQ(deliver(*client, owner.token, "kept")->status, 200);
    const std::string first = fetch_relay_key(*client);
    EXPECT_TRUE(services::is_lower_hex(first, 64));
    // Within one period the relay hands out the same key again rather than a new one for each
    // challenge.
    EXPECT_EQ(fetch_relay_key(*client), first);

    const std::string second = next_relay_key(*client, first);
    // The second period has begun, yet a proof made with the first key still reads the mail. A
    // client that fetched its key just before a change can finish its work.
    EXPECT_EQ(poll_page(*client, owner, first, "").frames.size(), 1u);

    // Only the move into the third period matters, so the returned key is dropped.
    next_relay_key(*client, second);
    // Poll and deletion must give this same answer, including the code a client acts on.
    const nlohmann::json stale = {{"error", "relayKey has expired; fetch a new challenge"}, {"code", "relay-key-expired"}};
    const auto poll = client->Post("/v1/relay/poll", poll_body(owner, first, "").dump(), "application/json");
    ASSERT_TRUE(poll);
    EXPECT_EQ(poll->status, 403);
    EXPECT_EQ(json_of(poll), stale);
    const auto deletion =
        client->Post("/v1/relay/delete", delete_body(owner, first, {digest_of("kept")}).dump(), "application/json");
    ASSERT_TRUE(deletion);
    EXPECT_EQ(deletion->status, 403);
    EXPECT_EQ(json_of(deletion), stale);
    // The refused deletion named this payload with its correct digest, and it is still there.
    EXPECT_EQ(payloads_of(owner), std::vector<std::string>{"kept"});
}

// Zero lies just below the smallest allowed period. The data folder is valid, so the period is the
// only reason to refuse the start.
TEST(RelayOwnerCommandLine, RefusesABadKeyPeriod) {
    TempFolder folder;
    const std::string data = (folder.path() / "data").string();
    expect_refused_starts(HUSHBOX_RELAY_BIN, {
        {{"--data-dir", data, "--relay-key-seconds", "0"}, "--relay-key-seconds must be a number from 1 to 86400"},
    }, folder.path());
}

}  // namespace
}  // namespace hushbox::test
