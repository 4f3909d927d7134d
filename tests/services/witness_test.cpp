// The witness against a stand-in log written in the test: what tlog-witness asks of
// add-checkpoint, the audit of every new entry, the evidence it keeps, its state over a restart
// and under concurrent submissions. Cosignatures are checked with OpenSSL over the exact
// cosignature/v1 message. Runs on SQLite and on PostgreSQL.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <thread>

#include "services/common/bytes.hpp"
#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/http_clients.hpp"
#include "tests/services/support/merkle_check.hpp"
#include "tests/services/support/postgres_database.hpp"
#include "tests/services/support/registration_client.hpp"
#include "tests/services/support/service_process.hpp"
#include "tests/services/support/stand_in_log.hpp"

namespace hushbox::test {
namespace {

// The witness is started under this name, and expect_cosigned puts it into both the line prefix
// and the key hash it expects, so the process and the checks must use one value.
const std::string kWitnessName = "witness.test/w1";
// The UTF-8 bytes of U+2014, which opens a signature line in the signed note format.
const std::string kEmDash = "\xe2\x80\x94";

// The number is padded to at least three digits: 7 gives user007, and 2999 gives user2999. Wider
// numbers are not cut, so addresses stay distinct in the log of 3000 leaves. The 16 bytes hold
// "user", the longest int and the closing zero.
std::string address(int n) {
    char local[16];
    std::snprintf(local, sizeof local, "user%03d", n);
    return std::string(local) + "@" + kMailDomain;
}

// Address and key seed both come from n, so leaves with different numbers share neither. The
// evidence test builds leaves 0 and 1 a second time and compares them with what the witness kept,
// so one n must give the same bytes on each call.
std::string honest_leaf(int n) { return owner_signed_leaf(address(n), "seed " + std::to_string(n)); }

// The leaf of honest_leaf(n)'s keys with "dayKeys" written as `flag` after the epoch, signed by its owner.
std::string leaf_with_day_keys(int n, const std::string& flag) {
    const ClientKeys keys = client_keys("seed " + std::to_string(n));
    std::string bytes = leaf_bytes(address(n), keys.signing_public_hex, keys.ratchet_public_hex, 0);
    // The flag goes in before the last byte, the object's closing brace, so it becomes the final
    // field. This must happen before signing, as the owner's signature has to cover the flag as
    // well.
    bytes.insert(bytes.size() - 1, R"(,"dayKeys":)" + flag);
    return signed_leaf_bytes(bytes, sign_hex(keys.signing_seed, bytes));
}

// A log of `size` honest leaves, user000 to user(size - 1).
void grow(StandInLog& log, int size) {
    // Counting starts at the log's present size, so a call only adds what is missing and does
    // nothing if the log is already that long. After 15 leaves, grow(log, 300) appends honest
    // leaves 15 to 299, and the leaf number stays equal to its index.
    for (int n = static_cast<int>(log.size()); n < size; ++n) log.append(honest_leaf(n));
}

// Whole seconds, rounded down, the same unit as the time in a cosignature, so the two can be
// compared directly.
std::uint64_t posix_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

class RunningWitness {
public:
    // The argument list is built once, here, so a restart uses the same key file, log and database
    // as the first start.
    explicit RunningWitness(const StandInLog& log)
        : process_(HUSHBOX_WITNESS_BIN, arguments(log), folder_.path()) {
        process_.start();
    }
    // An orderly stop has to end with exit status 0. The folder is left alone, so whatever the
    // witness remembers afterwards comes from what it stored.
    void restart() {
        EXPECT_EQ(process_.stop(), 0);
        process_.start();
    }
    // Each call makes its own client and asks for the port again. Threads can therefore submit at
    // the same time without sharing a connection, and a port that changed in a restart is picked
    // up. The long read timeout leaves room for an audit that runs before the answer.
    httplib::Result submit(const std::string& body) {
        httplib::Client client("127.0.0.1", process_.port());
        client.set_read_timeout(std::chrono::seconds(60));
        return client.Post("/add-checkpoint", body, "text/plain");
    }
    // Submits until the witness has caught up (503 with Retry-After meanwhile).
    httplib::Result submit_until_caught_up(const std::string& body) {
        // 1200 attempts with 50 ms between them allow at least 60 seconds of catching up. The
        // announced Retry-After of 5 seconds is checked but not waited for, which keeps the test
        // short.
        for (int attempt = 0; attempt < 1200; ++attempt) {
            auto result = submit(body);
            // A failed connection ends the loop as well, so the caller gets the empty result and
            // reports it instead of waiting out all attempts.
            if (!result || result->status != 503) return result;
            EXPECT_EQ(result->get_header_value("Retry-After"), "5");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // This records the failure without stopping the test, and the caller still needs a result
        // to look at, hence one last submission.
        ADD_FAILURE() << "the witness never caught up";
        return submit(body);
    }
    nlohmann::json evidence() {
        httplib::Client client("127.0.0.1", process_.port());
        return json_of(client.Get("/evidence"));
    }
    std::string public_key_hex() const { return directory_public_key(folder_); }

private:
    std::vector<std::string> arguments(const StandInLog& log) {
        std::vector<std::string> list = {"--name", kWitnessName, "--signing-key", signing_key_file(folder_),
                                         "--log-origin", kLogOrigin, "--log-public-key", log.public_key_hex(),
                                         "--log-url", log.tile_url()};
        std::vector<std::string> database = database_arguments(folder_);
        // An empty list means that no other database was set up for this run; the witness then
        // gets an SQLite file inside its own folder, which lives through restarts.
        if (database.empty()) {
            database = {"--database", "sqlite:" + (folder_.path() / "data" / "witness.sqlite3").string()};
        }
        list.insert(list.end(), database.begin(), database.end());
        return list;
    }
    // Must stay declared before process_: members are initialised in this order, and building the
    // process's arguments already writes into the folder. In destruction the process goes first,
    // then its folder.
    TempFolder folder_;
    ServiceProcess process_;
};

// The answer is one cosignature/v1 line by the witness's key over the note's text, which
// OpenSSL verifies; returns its time.
std::uint64_t expect_cosigned(const httplib::Result& result, const std::string& note, const std::string& witness_key) {
    EXPECT_TRUE(result);
    // A function that returns a value cannot use ASSERT, so unusable answers are recorded by
    // EXPECT and left here with time 0 before anything is read from them.
    if (!result) return 0;
    EXPECT_EQ(result->status, 200) << result->body;
    const std::string prefix = kEmDash + " " + kWitnessName + " ";
    const std::string& line = result->body;
    // The first newline must also be the last byte, which rules out a second line after the
    // cosignature.
    EXPECT_TRUE(line.starts_with(prefix) && line.ends_with("\n") && line.find('\n') == line.size() - 1) << line;
    if (!line.starts_with(prefix) || !line.ends_with("\n")) return 0;
    const std::string blob = test_unbase64(line.substr(prefix.size(), line.size() - prefix.size() - 1));
    // 76 bytes are 4 of key hash, 8 of time and 64 of Ed25519 signature. The slices below rely on
    // this length.
    EXPECT_EQ(blob.size(), 76u);
    if (blob.size() != 76) return 0;
    // The key hash is the first 4 bytes of SHA-256 over name, newline, the type byte 0x04 and the
    // raw public key. It ties the line to this name and key before the signature is looked at.
    EXPECT_EQ(blob.substr(0, 4), test_sha256(kWitnessName + "\n\x04" + hex_bytes(witness_key)).substr(0, 4));
    std::uint64_t time = 0;
    // Reads the time as a big-endian number: bytes ending in 1, 2 after zeros give 1 * 256 + 2 =
    // 258. The cast to an unsigned byte matters, since a negative char would otherwise set all the
    // higher bits.
    for (int i = 4; i < 12; ++i) time = time << 8 | static_cast<std::uint8_t>(blob[i]);
    // Keeps the note's text with its final newline but without the blank line and the signatures:
    // "o\n5\nr\n\n..." becomes "o\n5\nr\n". The cosigned message is made of exactly these bytes,
    // so one newline more or less would fail the check.
    const std::string body = note.substr(0, note.find("\n\n") + 1);
    EXPECT_TRUE(ed25519_verifies(witness_key, "cosignature/v1\ntime " + std::to_string(time) + "\n" + body,
                                 services::to_hex(blob.substr(12))));
    return time;
}

// Builds an honest submission; the log must already hold `size` leaves. old_size is the caller's
// claim of what the witness has cosigned, and several tests pass a stale one to provoke a 409.
std::string growth(const StandInLog& log, std::uint64_t old_size, std::uint64_t size) {
    return add_checkpoint_body(old_size, log.consistency_proof(old_size, size), log.checkpoint(size));
}

// `size` is the size the witness holds, not the one submitted. A client can read it from the body
// and build its next proof from there.
void expect_size_conflict(const httplib::Result& result, std::uint64_t size) {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 409);
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/x.tlog.size");
    EXPECT_EQ(result->body, std::to_string(size) + "\n");
}

TEST(Witness, HonestGrowthIsCosignedAndTheSameCheckpointAgainWithAFreshTime) {
    StandInLog log;
    grow(log, 10);
    RunningWitness witness(log);
    const std::string key = witness.public_key_hex();
    const std::uint64_t before = posix_now();
    const std::uint64_t first = expect_cosigned(witness.submit(growth(log, 0, 10)), log.checkpoint(10), key);
    // Identities that publish day keys among those of the older kind.
    for (int n = 10; n < 15; ++n) log.append(leaf_with_day_keys(n, "true"));
    // With 256 entries to a tile, the witness stands at 10 inside the first tile and has to reach
    // 300, which is 44 entries into the second.
    grow(log, 300);  // across a tile boundary, from inside a partial tile
    const std::uint64_t second = expect_cosigned(witness.submit(growth(log, 10, 300)), log.checkpoint(300), key);
    // Old and new size are equal, so there is nothing to audit, but the witness still has to sign
    // again with the current time.
    const std::uint64_t again = expect_cosigned(witness.submit(growth(log, 300, 300)), log.checkpoint(300), key);
    const std::uint64_t after = posix_now();
    for (std::uint64_t time : {first, second, again}) {
        EXPECT_GE(time, before);
        EXPECT_LE(time, after);
    }
    // Not strictly greater, because both cosignatures may fall within the same second.
    EXPECT_GE(again, second);
    // Claiming old size 0 is a conflict even though the checkpoint is the very one just cosigned.
    expect_size_conflict(witness.submit(growth(log, 0, 300)), 300);
}

TEST(Witness, RefusesWhatTlogWitnessRefuses) {
    StandInLog log;
    grow(log, 8);
    RunningWitness witness(log);
    // Cosigning 5 of the 8 leaves gives the cases below a known size to start from, with honest
    // growth still to come.
    expect_cosigned(witness.submit(growth(log, 0, 5)), log.checkpoint(5), witness.public_key_hex());

    const std::string root5 = log.root(5);
    std::vector<std::string> bent_proof = log.consistency_proof(5, 8);
    // Flipping one bit leaves the proof's length and form intact, so it can only fail in the
    // verification of the hashes.
    bent_proof[0][0] = static_cast<char>(bent_proof[0][0] ^ 1);
    const std::string other_root = test_sha256("another tree");
    // A checkpoint's text before signing: origin, size and root, one line each. Signing it here by
    // hand lets the cases choose the wrong key or the wrong name.
    const std::string body5 = kLogOrigin + "\n5\n" + test_base64(root5) + "\n";
    std::string long_proof;
    // The tlog-witness protocol allows at most 63 proof lines, so 64 is the smallest number that
    // must be refused.
    for (int i = 0; i < 64; ++i) long_proof += test_base64(root5) + "\n";
    // Most cases claim old size 5, the size cosigned, so that a size conflict cannot hide the
    // refusal meant. The last case replaces the digit after the origin line once the note is
    // signed: the signature no longer fits either, yet 400 is expected, so the form is judged
    // before the signature.
    const struct {
        const char* what;
        std::string body;
        int status;
        std::string error;
    } cases[] = {
        {"signed by another key", add_checkpoint_body(5, {}, signed_note(body5, kLogOrigin, "another key")), 403,
         "checkpoint is not signed by the log's key"},
        {"signed by the log's key under another name",
         add_checkpoint_body(5, {}, signed_note(body5, "log", "stand-in log")), 403,
         "checkpoint is not signed by the log's key"},
        {"unknown origin",
         add_checkpoint_body(5, {}, signed_note("other.test/directory\n5\n" + test_base64(root5) + "\n",
                                                "other.test/directory", "stand-in log")),
         404, "unknown log origin"},
        {"bad consistency proof", add_checkpoint_body(5, bent_proof, log.checkpoint(8)), 422,
         "consistency proof does not verify"},
        {"proof for the same size", add_checkpoint_body(5, {root5}, log.checkpoint(5)), 422,
         "consistency proof does not verify"},
        {"old size beyond the checkpoint", add_checkpoint_body(8, {}, log.checkpoint(5)), 400,
         "old size is beyond the checkpoint's size"},
        {"old size with a leading zero", "old 05\n\n" + log.checkpoint(5), 400, "add-checkpoint body is malformed"},
        {"64 proof lines", "old 5\n" + long_proof + "\n" + log.checkpoint(8), 400, "add-checkpoint body is malformed"},
        {"no checkpoint", "old 5\n\n", 400, "add-checkpoint body is malformed"},
        {"checkpoint without signature", "old 5\n\n" + body5, 400, "add-checkpoint body is malformed"},
        {"size not a number", add_checkpoint_body(5, {}, log.checkpoint_with_root(5, root5).replace(
                                                             kLogOrigin.size() + 1, 1, "five")), 400,
         "add-checkpoint body is malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = witness.submit(c.body);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(json_of(result), nlohmann::json({{"error", c.error}}));
    }
    // Old size 3 is behind the 5 already cosigned, so the answer names 5, although checkpoint and
    // proof are honest.
    expect_size_conflict(witness.submit(growth(log, 3, 8)), 5);
    // Here the old size is right and the log's key has signed, but the root for size 5 differs
    // from the one cosigned. Cosigning it would vouch for two trees of one size.
    expect_size_conflict(witness.submit(add_checkpoint_body(5, {}, log.checkpoint_with_root(5, other_root))), 5);
    // None of that moved it.
    expect_cosigned(witness.submit(growth(log, 5, 8)), log.checkpoint(8), witness.public_key_hex());
}

TEST(Witness, ANewWitnessOnALongLogAnswers503UntilItHasCaughtUp) {
    StandInLog log;
    // 3000 leaves fill 11 tiles of 256, which is 2816, and leave 184 in a twelfth. That gives the
    // 12 entries bundles and 12 hash tiles counted at the end, however many submissions were
    // turned away in between.
    grow(log, 3000);
    RunningWitness witness(log);
    // The first submission has to be answered while the audit is still going on, not held open
    // until it ends. The same body is then repeated until it is cosigned.
    auto first = witness.submit(growth(log, 0, 3000));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 503);
    EXPECT_EQ(first->get_header_value("Retry-After"), "5");
    EXPECT_EQ(json_of(first), nlohmann::json({{"error", "the witness is auditing the log; ask again later"}}));
    expect_cosigned(witness.submit_until_caught_up(growth(log, 0, 3000)), log.checkpoint(3000),
                    witness.public_key_hex());
    // Every tile was read once: 12 entries bundles and 12 hash tiles.
    EXPECT_EQ(log.tiles_served(), 24u);
}

TEST(Witness, EachBrokenRuleIsRefusedForThatSizeAndLargerWithItsEvidenceKeptOverARestart) {
    // The seed of honest leaf 0, so the ratchet key taken from here is one the log already holds.
    const ClientKeys first_keys = client_keys("seed 0");
    const ClientKeys stranger = client_keys("stranger");
    // Byte 01 followed by 31 zero bytes encodes the neutral element of the curve, a point of order
    // 1.
    const std::string small_order_key = "01" + std::string(62, '0');
    std::string spaced = honest_leaf(3);
    // A space after the opening brace changes the bytes but not the JSON value, so only a check of
    // the exact form can notice it.
    spaced.insert(1, " ");
    // An empty `served` means that the log serves the leaf it signed. The one case that sets it
    // leaves `text` empty, because its message holds two roots that are only known once the logs
    // are built.
    const struct {
        const char* what;
        std::string leaf;    // the fourth leaf, as signed
        std::string served;  // and as served, if other
        std::vector<std::uint64_t> evidence_indexes;
        std::string text;    // without the root's texts
    } cases[] = {
        {"duplicate address", owner_signed_leaf(address(1), "stranger"), "", {1, 3},
         "duplicate address: user001@hushbox.test at leaf 3 is already at leaf 1"},
        {"duplicate ratchet key",
         leaf_signed_by(address(100), stranger.signing_public_hex, first_keys.ratchet_public_hex,
                        stranger.signing_seed),
         "", {0, 3},
         "duplicate ratchet key: user100@hushbox.test at leaf 3 has the ratchet key of user000@hushbox.test at leaf 0"},
        {"small-order signing key",
         leaf_signed_by(address(3), small_order_key, stranger.ratchet_public_hex, stranger.signing_seed), "", {3},
         "invalid leaf: leaf 3: signingPublicKey is a point of small order"},
        {"not signed by its owner",
         leaf_signed_by(address(3), first_keys.signing_public_hex, stranger.ratchet_public_hex, stranger.signing_seed),
         "", {3}, "invalid leaf: leaf 3: signature is not signingPublicKey's signature of the entry"},
        {"non-canonical leaf", spaced, "", {3}, "invalid leaf: leaf 3: leaf is not in the canonical form"},
        {"day keys written false", leaf_with_day_keys(3, "false"), "", {3},
         "invalid leaf: leaf 3: leaf is not in the canonical form"},
        {"entries that do not rebuild the root", honest_leaf(3), honest_leaf(4), {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StandInLog log;
        grow(log, 3);
        RunningWitness witness(log);
        // With three leaves cosigned first, the broken leaf gets index 3 and is the only new
        // entry, so the refusal can only be about that leaf.
        expect_cosigned(witness.submit(growth(log, 0, 3)), log.checkpoint(3), witness.public_key_hex());
        log.append(c.leaf);
        std::string text = c.text;
        if (!c.served.empty()) {
            // The checkpoint's root still covers c.leaf while the bundle shows another one. A
            // second log made of the served leaves yields the root the witness must arrive at from
            // what it reads.
            log.serve_instead(3, c.served);
            StandInLog as_served;
            grow(as_served, 3);
            as_served.append(c.served);
            text = "entries do not rebuild the root: the 4 leaves give the root " + test_base64(as_served.root(4)) +
                   ", the checkpoint says " + test_base64(log.root(4));
        }
        const std::string refused_note = log.checkpoint(4);
        const nlohmann::json refusal = {{"error", text}};
        auto refused = witness.submit(growth(log, 3, 4));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 422);
        EXPECT_EQ(json_of(refused), refusal);

        nlohmann::json entries = nlohmann::json::array();
        for (std::uint64_t index : c.evidence_indexes) {
            // The tables name only indexes 0, 1 and 3. Index 3 is the case's own leaf, and the
            // others are the honest leaves it collides with.
            const std::string leaf = index == 3 ? c.leaf : index == 0 ? honest_leaf(0) : honest_leaf(1);
            entries.push_back({{"index", index}, {"leaf", test_base64(leaf)}});
        }
        // The rule is the text up to the first colon, such as "duplicate address". The list has
        // exactly one element and is compared again after repeated refusals, so those must not add
        // a second one.
        const nlohmann::json evidence = {{"evidence",
                                          {{{"origin", kLogOrigin},
                                            {"rule", text.substr(0, text.find(':'))},
                                            {"text", text},
                                            {"treeSize", 4},
                                            {"checkpoint", refused_note},
                                            {"entries", entries}}}}};
        EXPECT_EQ(witness.evidence(), evidence);

        // Never that size or a larger one, also after a restart; the size cosigned stays.
        log.append(honest_leaf(5));
        // Round one runs in the process that found the fault, round two after a restart. Leaf 4 is
        // honest, yet size 5 must get the refusal recorded for size 4, because the larger tree
        // contains the broken leaf.
        for (int round = 0; round < 2; ++round) {
            for (std::uint64_t size : {4, 5}) {
                auto again = witness.submit(growth(log, 3, size));
                ASSERT_TRUE(again);
                EXPECT_EQ(again->status, 422);
                EXPECT_EQ(json_of(again), refusal);
            }
            EXPECT_EQ(witness.evidence(), evidence);
            // The refusal must not disturb the good state: the witness still reports 3 as its
            // size.
            expect_size_conflict(witness.submit(growth(log, 0, 3)), 3);
            witness.restart();
        }
    }
}

// A log that serves what cannot be audited proves nothing against itself: the witness answers
// 503, keeps no evidence and cosigns once the tiles can be read.
TEST(Witness, UnreadableTilesAreNoEvidenceAndNoCosignature) {
    StandInLog log;
    grow(log, 3);
    RunningWitness witness(log);
    log.serve_misshapen_bundles(true);
    auto refused = witness.submit(growth(log, 0, 3));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->get_header_value("Retry-After"), "5");
    EXPECT_EQ(json_of(refused), nlohmann::json({{"error", "entries bundle is misshapen"}}));
    // The list must be empty here, since evidence accuses the log and an unreadable bundle shows
    // no broken rule.
    EXPECT_EQ(witness.evidence(), nlohmann::json({{"evidence", nlohmann::json::array()}}));
    log.serve_misshapen_bundles(false);
    // The same submission now succeeds, so the earlier 503 left no lasting refusal behind, unlike
    // a broken rule.
    expect_cosigned(witness.submit(growth(log, 0, 3)), log.checkpoint(3), witness.public_key_hex());
}

TEST(Witness, ARestartKeepsTheCosignedSizeAndTheAudit) {
    StandInLog log;
    grow(log, 20);
    RunningWitness witness(log);
    expect_cosigned(witness.submit(growth(log, 0, 20)), log.checkpoint(20), witness.public_key_hex());
    witness.restart();
    // The size 20 in this answer can only come from stored state, as the new process has not
    // cosigned anything yet.
    expect_size_conflict(witness.submit(growth(log, 0, 20)), 20);
    // The audit goes on from leaf 20: a duplicate of leaf 7 is still found.
    log.append(owner_signed_leaf(address(7), "stranger"));
    auto refused = witness.submit(growth(log, 20, 21));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 422);
    EXPECT_EQ(json_of(refused),
              nlohmann::json({{"error", "duplicate address: user007@hushbox.test at leaf 20 is already at leaf 7"}}));
}

TEST(Witness, ConcurrentAddCheckpointsNeverRollBack) {
    StandInLog log;
    grow(log, 3);
    RunningWitness witness(log);
    const std::string key = witness.public_key_hex();
    expect_cosigned(witness.submit(growth(log, 0, 3)), log.checkpoint(3), key);
    std::uint64_t cosigned = 3;
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // All leaves are appended before the threads start, because both threads read the log
        // while building their submissions. From 3 cosigned, the log grows to 13 and the racers
        // offer 8 and 13.
        grow(log, static_cast<int>(cosigned) + 10);
        const std::uint64_t sizes[2] = {cosigned + 5, cosigned + 10};
        // Each thread fills only its own slot, and the slots are read after both joins, so no lock
        // is needed.
        std::optional<httplib::Result> results[2];
        std::thread racers[2];
        for (int i = 0; i < 2; ++i) {
            // `i` is captured by value, since the loop changes it while the thread may still be
            // starting.
            racers[i] = std::thread([&, i] { results[i].emplace(witness.submit(growth(log, cosigned, sizes[i]))); });
        }
        for (auto& racer : racers) racer.join();
        ASSERT_TRUE(*results[0] && *results[1]);
        // One wins; the other is told the winner's size, never cosigned over it.
        const int winner = (*results[0])->status == 200 ? 0 : 1;
        // Either racer may win. If neither was cosigned, index 1 counts as the winner and this
        // check fails, so that outcome does not slip through.
        expect_cosigned(*results[winner], log.checkpoint(sizes[winner]), key);
        expect_size_conflict(*results[1 - winner], sizes[winner]);
        cosigned = sizes[winner];
        // Asks again after the race, to see that the stored size is the winner's and that an old
        // checkpoint cannot bring back 3.
        expect_size_conflict(witness.submit(growth(log, 0, 3)), cosigned);
    }
}

TEST(Witness, RefusesToStartWithoutAUsableLogOrKey) {
    StandInLog log;
    TempFolder folder;
    // A complete set of options; each case below changes a single one, so the expected message
    // must come from that option. The 64 letters g, for instance, have the right length and fail
    // only as hex digits.
    const std::vector<std::string> base = {"--name", kWitnessName, "--signing-key", signing_key_file(folder),
                                           "--log-origin", kLogOrigin, "--log-public-key", log.public_key_hex(),
                                           "--log-url", log.tile_url(), "--database",
                                           "sqlite:" + (folder.path() / "data" / "witness.sqlite3").string()};
    expect_refused_starts(HUSHBOX_WITNESS_BIN,
                          {
                              {with_option(base, "--log-origin", "hushbox.test"),
                               "--log-origin must be <mail domain>/directory"},
                              {with_option(base, "--log-public-key", std::string(64, 'g')),
                               "--log-public-key must be an Ed25519 public key in 64 lower-case hex digits"},
                              {with_option(base, "--log-url", "ftp://127.0.0.1/log"),
                               "--log-url must start with http:// or https://"},
                              {with_option(base, "--log-url", "https://127.0.0.1:1/v1/directory/log"),
                               "--log-ca is required for an https --log-url"},
                              {with_option(base, "--name", "witness w1"), "--name must be a key name"},
                              {with_option(base, "--signing-key", (folder.path() / "none.pem").string()),
                               "signing key unusable"},
                          },
                          folder.path());
}

}  // namespace
}  // namespace hushbox::test
