// Many mailboxes in one owner request: a batch poll shares one page's budget among its mailboxes
// and pages each to its end, a batch deletion deletes from each; one mailbox's failed proof
// refuses that mailbox alone, and a malformed or oversized batch is refused whole. Runs the
// real relay.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include "services/common/bytes.hpp"
#include "tests/services/support/relay_fixture.hpp"

namespace hushbox::test {
namespace {

// The page budget as the test counts it, in decoded frame bytes: 4194304, or sixteen frames of 256
// KiB.
constexpr std::size_t kPageBytes = 4 * 1024 * 1024;
// This one is compared with the JSON text of an answer, where base64 makes the frames a third
// larger: a full page of 4 MiB becomes about 5.6 MB.
constexpr std::size_t kClientResponseLimit = 16 * 1024 * 1024;
constexpr char kPollBatch[] = "/v1/relay/poll-batch";
constexpr char kDeleteBatch[] = "/v1/relay/delete-batch";

std::string digest_of(const std::string& payload) { return services::to_hex(services::sha256(payload)); }

// A batch entry is its single request's body without the relayKey.
nlohmann::json poll_entry(const MailboxOwner& owner, const std::string& relay_key, const std::string& after) {
    auto entry = poll_body(owner, relay_key, after);
    entry.erase("relayKey");
    return entry;
}

// Takes the payloads themselves and hashes them here, so callers can name the same blobs they
// delivered.
nlohmann::json delete_entry(const MailboxOwner& owner, const std::string& relay_key,
                            const std::vector<std::string>& payloads) {
    std::vector<std::string> digests;
    for (const auto& payload : payloads) digests.push_back(digest_of(payload));
    auto entry = delete_body(owner, relay_key, digests);
    entry.erase("relayKey");
    return entry;
}

// One relayKey stands for all the entries, so every entry must have been proved under this same
// key.
nlohmann::json batch(const std::string& relay_key, nlohmann::json mailboxes) {
    return {{"relayKey", relay_key}, {"mailboxes", std::move(mailboxes)}};
}

class RelayOwnerBatch : public RelayTest {
protected:
    // Checks the status but returns the parsed body even when it differs, so the caller's
    // comparison shows what came instead. A missing answer is recorded with ADD_FAILURE, since an
    // ASSERT cannot be used in a function that returns a value.
    nlohmann::json post(const std::string& path, const nlohmann::json& body, int status = 200) {
        auto result = client->Post(path, body.dump(), "application/json");
        if (!result) {
            ADD_FAILURE() << "no answer from " << path;
            return nullptr;
        }
        EXPECT_EQ(result->status, status) << result->body;
        last_body_bytes = result->body.size();
        return json_of(result);
    }

    // Sends one blob after the other, which fixes the order the tests later expect to read. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    void deliver_all(const MailboxOwner& owner, const std::vector<std::string>& blobs) {
        for (const auto& blob : blobs) {
            auto result = deliver(*client, owner.token, blob);
            ASSERT_TRUE(result);
            ASSERT_EQ(result->status, 200);
        }
    }

    // Size of the last answer's text as received, before parsing. A post that got no answer leaves
    // the earlier value in place.
    std::size_t last_body_bytes = 0;
};

// Blobs whose frames take 256 KiB each: sixteen fill a page.
std::vector<std::string> quarter_mebibyte_blobs(const std::string& name, int count) {
    std::vector<std::string> blobs;
    // The 4 bytes are the frame's own overhead and the 16 leave room for the name and number. For
    // "a0" the blob is 2 + 262124 = 262126 bytes, and with the overhead 262130, which pads up to
    // 262144. A name and number longer than 16 characters would push the frame into the next
    // bucket.
    for (int i = 0; i < count; ++i) blobs.push_back(name + std::to_string(i) + std::string(256 * 1024 - 4 - 16, 'q'));
    return blobs;
}

struct MailboxContent {
    std::string seed;
    std::vector<std::string> blobs;
};

// One relay configuration with its mailboxes and the exact pages it must give. The inner lists of
// `pages` get shorter as mailboxes reach their end and are no longer asked for.
struct PagingCase {
    std::string name;
    std::vector<std::string> options;
    std::vector<MailboxContent> mailboxes;
    // Per page, the blobs each mailbox still asked for got, in request order.
    std::vector<std::vector<std::size_t>> pages;
};

// Pages through every mailbox by `next` until each says null; each page holds at most one
// page's frames (its first frame however large), every blob comes once and in order.
TEST_F(RelayOwnerBatch, MailboxesShareOnePagesBudgetAndArePagedToTheirEnds) {
    // Larger than the 4194304 bytes of a page, so it can never share one; the case using it raises
    // the relay's blob limit to admit it.
    const std::string large(4500000, 'L');
    // In the first case "a" takes ten of the sixteen places, "c" the other six, and "d" none; "b"
    // is finished at once, so page two asks only "c" and "d" and gets 4 and 3. In the second,
    // "large" does not fit after "small" and is passed over while "later" is still served; it then
    // comes alone, and "after large" needs a third page.
    const std::vector<PagingCase> cases = {
        {"four mailboxes, two of them full, one empty",
         {"--mailbox-deliveries-per-minute", "1000", "--pow-base-bits", "0"},
         {{"a", quarter_mebibyte_blobs("a", 10)},
          {"b", {}},
          {"c", quarter_mebibyte_blobs("c", 10)},
          {"d", {"d one", "d two", "d three"}}},
         {{10, 0, 6, 0}, {4, 3}}},
        {"a frame larger than a page comes alone, and only first",
         {"--max-blob-bytes", "5000000", "--pow-base-bits", "0"},
         {{"small", {"small one"}}, {"large", {large, "after large"}}, {"later", {"later one"}}},
         {{1, 0, 1}, {1}, {1}}},
    };
    for (const PagingCase& item : cases) {
        SCOPED_TRACE(item.name);
        start(item.options);
        std::vector<MailboxOwner> owners;
        for (const auto& mailbox : item.mailboxes) {
            // The case name is part of the seed, so the two cases never use the same mailbox.
            owners.push_back(owner_for(item.name + mailbox.seed));
            deliver_all(owners.back(), mailbox.blobs);
        }
        const std::string key = fetch_relay_key(*client);
        // Gathers each mailbox's blobs across pages, by its index in the case and not by its place
        // in a request.
        std::vector<std::vector<std::string>> read(owners.size());
        std::map<std::size_t, std::string> asking;  // mailbox index → its after
        for (std::size_t i = 0; i < owners.size(); ++i) asking[i] = "";
        std::vector<std::vector<std::size_t>> pages;
        // The bound of eight ends the loop should a `next` never become null; the cases need two
        // and three pages.
        while (!asking.empty() && pages.size() < 8) {
            auto entries = nlohmann::json::array();
            // The map iterates by ascending index, so the entries keep the order of the case's
            // mailboxes even after some have dropped out.
            for (const auto& [i, after] : asking) entries.push_back(poll_entry(owners[i], key, after));
            const nlohmann::json answer = post(kPollBatch, batch(key, entries));
            ASSERT_EQ(answer["mailboxes"].size(), asking.size());
            EXPECT_LT(last_body_bytes, kClientResponseLimit);
            std::vector<std::size_t> counts;
            std::size_t frame_bytes = 0;
            std::size_t largest_frame = 0;
            std::map<std::size_t, std::string> still;
            std::size_t position = 0;
            for (const auto& [i, after] : asking) {
                // Answers are matched by position in the request: on the first case's second page,
                // position 0 is mailbox 2 and position 1 is mailbox 3.
                const auto& entry = answer["mailboxes"][position++];
                EXPECT_EQ(entry["token"], owners[i].token);
                counts.push_back(entry["blobs"].size());
                for (const auto& text : entry["blobs"]) {
                    const auto frame = services::from_base64(text.get<std::string>());
                    ASSERT_TRUE(frame);
                    // The whole frame counts against the budget, padding included, not just the
                    // payload inside it.
                    frame_bytes += frame->size();
                    largest_frame = std::max(largest_frame, frame->size());
                    read[i].push_back(unframe(*frame));
                }
                // A mailbox that got no room is asked again from where it was.
                if (entry["blobs"].empty() && !entry["next"].is_null()) EXPECT_EQ(entry["next"], after);
                // A null `next` drops the mailbox from the next request. An empty mailbox and one
                // that got no room both show no blobs; only `next` tells them apart.
                if (!entry["next"].is_null()) still[i] = entry["next"].get<std::string>();
            }
            // The larger of the two bounds lets one oversized frame through. The check after it
            // then requires that frame to be alone: with `large` on the page, the sum must equal
            // that single frame.
            EXPECT_LE(frame_bytes, std::max(kPageBytes, largest_frame));
            if (largest_frame > kPageBytes) EXPECT_EQ(frame_bytes, largest_frame);
            pages.push_back(counts);
            asking = std::move(still);
        }
        EXPECT_EQ(pages, item.pages);
        // Comparing whole lists catches a blob lost, repeated or out of order at a page boundary.
        for (std::size_t i = 0; i < owners.size(); ++i) EXPECT_EQ(read[i], item.mailboxes[i].blobs) << i;
    }
}

// One way to break a finished entry. `spoil` is applied to a poll entry and to a deletion entry
// alike, and tells them apart by the "after" member that only polls have.
struct ProofFault {
    std::string name;
    std::function<void(nlohmann::json& entry, const std::string& relay_key)> spoil;
    std::string error;
};

// Alice, bob and carol ask together; one entry's proof is spoiled. That mailbox alone is refused
// (and keeps its blobs); the others are read, or emptied, as if asked alone.
TEST_F(RelayOwnerBatch, OneBadProofAmongGoodOnesRefusesOnlyThatMailbox) {
    start();
    const std::vector<MailboxOwner> owners = {owner_for("alice"), owner_for("bob"), owner_for("carol")};
    const auto mallory = owner_for("mallory");
    // Derived from the token, so owners have different blobs and every call for one owner gives
    // the same two, whether to deliver, delete or compare.
    const auto blobs_of = [](const MailboxOwner& owner) {
        return std::vector<std::string>{owner.token.substr(0, 8) + " one", owner.token.substr(0, 8) + " two"};
    };
    const std::string proof = "owner proof does not verify";
    const std::string not_the_key = "token is not the SHA-256 of publicKey";
    // Each fault keeps the entry well formed, so it passes the format checks and fails at its
    // proof or at the match of token and key. A malformed entry would refuse the whole batch
    // instead, as the next test shows.
    const std::vector<ProofFault> faults = {
        {"a wrong mac", [](auto& e, auto&) { e["mac"] = services::to_hex(services::sha256("guess")); }, proof},
        {"a mac made with another private key",
         [&](auto& e, const std::string& key) {
             // Rebuilds the very message the entry stands for, with the right token and relay key,
             // so the private key behind the mac is the only thing wrong.
             const std::string token = e["token"];
             const std::string message =
                 e.contains("after") ? poll_message(token, key, e["after"])
                                     : delete_message(token, key, e["digests"].template get<std::vector<std::string>>());
             e["mac"] = owner_mac(mallory, key, message);
         },
         proof},
        {"another key for the token", [&](auto& e, auto&) { e["publicKey"] = services::to_hex(mallory.public_key); },
         not_the_key},
        {"a mac over other members", [](auto& e, auto&) {
             // The mac was made before this change and no longer covers the members. "1" is an
             // acceptable `after`, so it is the proof that fails and not the format.
             if (e.contains("after")) e["after"] = "1";
             else e["digests"].push_back(digest_of("something else"));
         },
         proof},
    };
    // Spoiling each position in turn shows that a refusal affects neither the mailboxes before it
    // nor those after it.
    for (std::size_t spoiled = 0; spoiled < owners.size(); ++spoiled) {
        for (const ProofFault& fault : faults) {
            SCOPED_TRACE(fault.name + " for mailbox " + std::to_string(spoiled));
            // Every round ends with all three mailboxes empty, so they are filled again here.
            for (const auto& owner : owners) deliver_all(owner, blobs_of(owner));
            const std::string key = fetch_relay_key(*client);

            auto polls = nlohmann::json::array();
            auto deletions = nlohmann::json::array();
            for (const auto& owner : owners) {
                polls.push_back(poll_entry(owner, key, ""));
                deletions.push_back(delete_entry(owner, key, blobs_of(owner)));
            }
            // Both batches were built entirely from good proofs; now the same mailbox is broken in
            // each.
            fault.spoil(polls[spoiled], key);
            fault.spoil(deletions[spoiled], key);

            // The poll has to come first, because the deletion removes what it reads. Both batches
            // are answered with 200 as a whole, and the refusal appears only inside the mailbox's
            // own entry.
            const nlohmann::json polled = post(kPollBatch, batch(key, polls));
            const nlohmann::json deleted = post(kDeleteBatch, batch(key, deletions));
            for (std::size_t i = 0; i < owners.size(); ++i) {
                SCOPED_TRACE(i);
                if (i == spoiled) {
                    const nlohmann::json refused = {{"token", owners[i].token}, {"error", fault.error}};
                    EXPECT_EQ(polled["mailboxes"][i], refused);
                    EXPECT_EQ(deleted["mailboxes"][i], refused);
                    // The refused deletion must have left both blobs. They are then deleted with a
                    // good proof, so that the next round starts from an empty mailbox.
                    EXPECT_EQ(payloads_of(owners[i]), blobs_of(owners[i]));
                    EXPECT_EQ(delete_payloads(*client, owners[i], blobs_of(owners[i])), 2);
                    continue;
                }
                std::vector<std::string> read;
                for (const auto& text : polled["mailboxes"][i]["blobs"]) read.push_back(unframe(*services::from_base64(text.get<std::string>())));
                EXPECT_EQ(read, blobs_of(owners[i]));
                EXPECT_EQ(polled["mailboxes"][i]["token"], owners[i].token);
                // Two short blobs fit well within a page, so one poll reaches the end of the
                // mailbox.
                EXPECT_TRUE(polled["mailboxes"][i]["next"].is_null());
                EXPECT_EQ(deleted["mailboxes"][i], nlohmann::json({{"token", owners[i].token}, {"deleted", 2}}));
                EXPECT_TRUE(payloads_of(owners[i]).empty());
            }
        }
    }
}

// The body is kept as text, so a case can also send something that is not a batch at all, such as
// "[]".
struct WholeRefusal {
    std::string name;
    std::string path;
    std::string body;
    int status;
    std::string error;
};

// Each of these is refused whole: no mailbox is read or emptied.
TEST_F(RelayOwnerBatch, MalformedOrOversizedBatchesAreRefusedWhole) {
    start();
    std::vector<MailboxOwner> owners;
    // One more than the 32 a batch may hold. Only the first mailbox gets a blob, which serves as
    // the witness that nothing was deleted.
    for (int i = 0; i < 33; ++i) owners.push_back(owner_for("many " + std::to_string(i)));
    deliver_all(owners[0], {"kept"});
    const std::string key = fetch_relay_key(*client);
    // Builds a batch whose proofs are all good and then lets `change` introduce the one fault, so
    // each refusal can be traced to that fault.
    const auto polls = [&](std::size_t count, auto change) {
        auto entries = nlohmann::json::array();
        for (std::size_t i = 0; i < count; ++i) entries.push_back(poll_entry(owners[i], key, ""));
        nlohmann::json body = batch(key, entries);
        change(body);
        return body.dump();
    };
    // Names the blob the first mailbox really holds, under a good proof. A relay that carried out
    // entries before checking the whole batch would delete it, and the check after the loop would
    // fail.
    const auto deletions = [&](std::size_t count, auto change) {
        auto entries = nlohmann::json::array();
        for (std::size_t i = 0; i < count; ++i) entries.push_back(delete_entry(owners[i], key, {"kept"}));
        nlohmann::json body = batch(key, entries);
        change(body);
        return body.dump();
    };
    const auto same = [](auto&) {};
    const std::string count_text = "mailboxes must be an array of 1 to 32 mailboxes";
    const std::string twice = "mailboxes must not name a token twice";
    const std::string expired = "relayKey has expired; fetch a new challenge";
    const std::string not_hex = "must be 64 lower-case hexadecimal digits";
    // Digests beyond the body limit of a delivery, in an entry whose proof would verify.
    std::vector<std::string> many(6000, "kept");
    auto oversized = batch(key, nlohmann::json::array({delete_entry(owners[0], key, many)})).dump();
    // Where a single entry is spoiled among several, it is a later one and the first stays good,
    // so the relay has to check all entries before acting on any. A key the relay never made gets
    // the same answer as an expired one.
    const std::vector<WholeRefusal> cases = {
        {"thirty-three mailboxes", kPollBatch, polls(33, same), 400, count_text},
        {"thirty-three deletions", kDeleteBatch, deletions(33, same), 400, count_text},
        {"no mailboxes", kPollBatch, polls(0, same), 400, count_text},
        {"mailboxes that are not an array", kDeleteBatch, deletions(1, [](auto& b) { b["mailboxes"] = b["mailboxes"][0]; }),
         400, count_text},
        {"a token twice", kPollBatch, polls(2, [](auto& b) { b["mailboxes"][1] = b["mailboxes"][0]; }), 400, twice},
        {"a deletion's token twice", kDeleteBatch, deletions(3, [](auto& b) { b["mailboxes"][2] = b["mailboxes"][0]; }),
         400, twice},
        {"a mailbox that is not an object", kPollBatch, polls(2, [](auto& b) { b["mailboxes"][1] = "x"; }), 400,
         "each mailbox must be a JSON object"},
        {"a mailbox without a mac", kPollBatch, polls(2, [](auto& b) { b["mailboxes"][1].erase("mac"); }), 400,
         "mac " + not_hex},
        {"a short token", kDeleteBatch, deletions(2, [](auto& b) { b["mailboxes"][1]["token"] = "ab"; }), 400,
         "token " + not_hex},
        {"an after with a leading zero", kPollBatch, polls(2, [](auto& b) { b["mailboxes"][1]["after"] = "01"; }), 400,
         "after must be empty or the next text of a previous page"},
        {"digests that are not an array", kDeleteBatch,
         deletions(2, [](auto& b) { b["mailboxes"][1]["digests"] = "all"; }), 400,
         "digests must be an array of 64 lower-case hexadecimal digits each"},
        {"no relay key", kPollBatch, polls(1, [](auto& b) { b.erase("relayKey"); }), 400, "relayKey " + not_hex},
        {"a relay key the relay never made", kDeleteBatch,
         deletions(1, [](auto& b) { b["relayKey"] = services::to_hex(services::sha256("not the relay's")); }), 403,
         expired},
        {"a body that is not an object", kPollBatch, "[]", 400, "body is not a JSON object"},
        {"a body beyond the limit", kDeleteBatch, oversized, 413, "request body too large"},
    };
    for (const WholeRefusal& item : cases) {
        SCOPED_TRACE(item.name);
        auto result = client->Post(item.path, item.body, "application/json");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, item.status);
        nlohmann::json expected = {{"error", item.error}};
        // Only the key refusal carries a code; the other answers must consist of the error alone,
        // since whole objects are compared.
        if (item.error == expired) expected["code"] = "relay-key-expired";
        EXPECT_EQ(json_of(result), expected);
    }
    EXPECT_EQ(payloads_of(owners[0]), std::vector<std::string>{"kept"});

    // The most a batch holds is answered.
    auto answer = post(kPollBatch, nlohmann::json::parse(polls(32, same)));
    ASSERT_EQ(answer["mailboxes"].size(), 32u);
    EXPECT_EQ(answer["mailboxes"][0]["blobs"].size(), 1u);
}

// A batch under a key the relay has stopped accepting is refused whole with the code that makes
// a client take a new challenge.
TEST_F(RelayOwnerBatch, AnExpiredRelayKeyRefusesTheWholeBatch) {
    start({"--relay-key-seconds", "2"});
    const std::vector<MailboxOwner> owners = {owner_for("first"), owner_for("second")};
    for (const auto& owner : owners) deliver_all(owner, {"kept"});
    const std::string first = fetch_relay_key(*client);
    // Waits for two key changes, the inner call for the first and the outer for the one after it.
    // A single change would leave `first` as the previous key, less than two periods old.
    next_relay_key(*client, next_relay_key(*client, first));

    auto polls = nlohmann::json::array();
    auto deletions = nlohmann::json::array();
    for (const auto& owner : owners) {
        polls.push_back(poll_entry(owner, first, ""));
        // These proofs are right for the key they name, so its age is the only ground for refusal.
        deletions.push_back(delete_entry(owner, first, {"kept"}));
    }
    const nlohmann::json stale = {{"error", "relayKey has expired; fetch a new challenge"}, {"code", "relay-key-expired"}};
    EXPECT_EQ(post(kPollBatch, batch(first, polls), 403), stale);
    EXPECT_EQ(post(kDeleteBatch, batch(first, deletions), 403), stale);
    // Each deletion named a blob that was really there, so finding it still in both mailboxes
    // shows that no entry was carried out.
    for (const auto& owner : owners) EXPECT_EQ(payloads_of(owner), std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace hushbox::test
