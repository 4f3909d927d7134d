// The directory's log in the public formats over real HTTPS: checkpoints that are the JSON heads
// in signed-note form, tiles from which a mirror recomputes every head across partial and full
// tiles, and tile paths a client may not send.
#include <atomic>
#include <set>
#include <thread>

#include "services/common/bytes.hpp"
#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/log_mirror.hpp"
#include "tests/services/support/merkle_check.hpp"

namespace hushbox::test {
namespace {

// The number alone fixes an entry's address and, through seed_of, its keys, so a test can rebuild
// both long after registering: 7 gives the local part "entry7" and the seed "entry7".
std::string address_of(int i) { return "entry" + std::to_string(i) + "@" + kMailDomain; }
std::string seed_of(int i) { return "entry" + std::to_string(i); }

// Registrations of entry0 … entry<count - 1>, their proofs of work solved ahead.
std::vector<std::string> prepared_bodies(int count) {
    // Sized before the threads start: each solver then assigns to strings of its own, and since
    // the vector never reallocates no lock is needed.
    std::vector<std::string> bodies(count);
    std::vector<std::thread> solvers;
    for (int part = 0; part < 2; ++part) {
        // part is captured by value because the loop variable moves on while the solver runs. Part
        // 0 takes 0, 2, 4 … and part 1 takes 1, 3, 5 …, so a count of 600 gives each thread 300
        // proofs of work.
        solvers.emplace_back([&, part] {
            for (int i = part; i < count; i += 2) bodies[i] = registration_body(address_of(i), seed_of(i));
        });
    }
    // The solvers write into bodies by reference, so it may be returned only after both have
    // finished.
    for (auto& solver : solvers) solver.join();
    return bodies;
}

// Registers entries [from, to) at once from several clients, so they share batches.
void register_range(int port, const std::vector<std::string>& bodies, int from, int to) {
    // One shared counter hands out the work: next++ returns the old value atomically, so no index
    // is registered twice. Each sender stops at the first value that is not below to, leaving the
    // counter past the end, which does no harm because it is local to this call.
    std::atomic<int> next = from;
    std::vector<std::thread> senders;
    for (int t = 0; t < 16; ++t) {
        senders.emplace_back([&] {
            // A client per sender keeps the requests truly concurrent; a shared one would send
            // them one after another.
            auto client = directory_client(port, certs_file("ca.crt"));
            for (int i = next++; i < to; i = next++) {
                auto answer = client->Post(entry_path(address_of(i)), bodies[i], "application/json");
                // Inside the lambda a fatal assertion returns from this sender alone. The other
                // senders go on with the remaining indexes, and the failure is still recorded for
                // the test.
                ASSERT_TRUE(answer) << address_of(i);
                EXPECT_EQ(answer->status, 200) << answer->body;
            }
        });
    }
    for (auto& sender : senders) sender.join();
}

// Returns a value, so ASSERT macros cannot be used here: a missing answer is recorded as a failure
// and gives an empty string, while a wrong status is recorded and its body returned all the same.
// Callers go on in both cases.
std::string body_of(httplib::SSLClient& client, const std::string& path) {
    auto answer = client.Get(path);
    if (!answer) {
        ADD_FAILURE() << "no answer to " << path;
        return {};
    }
    EXPECT_EQ(answer->status, 200) << path << ": " << answer->body;
    return answer->body;
}

TEST(DirectoryLog, TheCheckpointIsTheNewestHeadAsASignedNote) {
    TempFolder folder;
    const std::string public_key = directory_public_key(folder);
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, directory_arguments(folder), folder.path());
    directory.start();
    auto client = directory_client(directory.port(), certs_file("ca.crt"));

    // Size 0 covers the checkpoint of a log with no entries. From size 1 on the loop number
    // doubles as the entry's number, so this test registers entry1 and entry2 and no entry0.
    for (int size = 0; size <= 2; ++size) {
        SCOPED_TRACE("tree size " + std::to_string(size));
        if (size > 0) {
            auto registered = client->Post(entry_path(address_of(size)), registration_body(address_of(size), seed_of(size)),
                                           "application/json");
            ASSERT_TRUE(registered);
            ASSERT_EQ(registered->status, 200) << registered->body;
            const auto answer = json_of(registered);
            expect_entry_verifies(answer, address_of(size), public_key);
        }
        auto served = client->Get("/v1/directory/log/checkpoint");
        ASSERT_TRUE(served);
        EXPECT_EQ(served->status, 200);
        EXPECT_EQ(served->get_header_value("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(served->get_header_value("Cache-Control"), "no-store");
        const auto head = json_of(client->Get("/v1/directory/tree"));
        expect_head_signed(head, public_key);
        EXPECT_EQ(head["treeSize"], size);
        // The text route and the JSON field must agree byte for byte, since a signature holds for
        // one exact text only.
        EXPECT_EQ(served->body, head["checkpoint"]);
        // The root comes from the JSON head in hex and is turned back into raw bytes here. This
        // ties the two forms of the head together; that the root fits the leaves is what the tile
        // test below establishes.
        expect_checkpoint(served->body, size, hex_bytes(head["rootHash"]), public_key);
        if (size > 0) {
            const auto entry = json_of(client->Get(entry_path(address_of(size))));
            EXPECT_EQ(entry["proof"]["signedTreeHead"]["checkpoint"], served->body);
        }
    }
}

TEST(DirectoryLog, TilesRebuildEveryHeadAndAgreeWithLookups) {
    TempFolder folder;
    const std::string public_key = directory_public_key(folder);
    // The last argument is the number of worker threads; 32 is more than the sixteen senders of
    // register_range and this test's own client together.
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, directory_arguments(folder, 20, 32), folder.path());
    directory.start();
    auto client = directory_client(directory.port(), certs_file("ca.crt"));
    // Sizes around the tile width of 256: 1 is the narrowest partial tile, 255 the widest, 256
    // exactly one full tile, 257 a full tile and one more leaf, and 600 two full tiles and 88
    // leaves. They must ascend, as each round adds to the log of the round before.
    const std::vector<int> sizes = {1, 255, 256, 257, 600};
    const std::vector<std::string> bodies = prepared_bodies(sizes.back());

    // An empty log has no tile at all.
    EXPECT_EQ(client->Get(tile_path("0", 0, 1))->status, 404);
    EXPECT_EQ(client->Get(tile_path("entries", 0, 1))->status, 404);
    int registered = 0;
    for (int size : sizes) {
        SCOPED_TRACE("tree size " + std::to_string(size));
        // Adds just the difference to the previous size: entries 0, then 1 to 254, then 255, then
        // 256, then 257 to 599. All senders are joined on return, so the head read next must
        // already count every one of them.
        register_range(directory.port(), bodies, registered, size);
        registered = size;
        const auto head = json_of(client->Get("/v1/directory/tree"));
        ASSERT_EQ(head["treeSize"], size);
        const MirroredLog log = mirror_log(*client, size);
        // The root on the left was computed from the fetched tiles alone, so a wrong hash or leaf
        // in them shows up here even if the head is properly signed.
        EXPECT_EQ(services::to_hex(log.root), head["rootHash"]);
        expect_checkpoint(body_of(*client, "/v1/directory/log/checkpoint"), size, log.root, public_key);

        // Each address is the leaf its lookup names, with its own keys; every leaf is one of ours.
        ASSERT_EQ(log.leaves.size(), static_cast<std::size_t>(size));
        // Each lookup below strikes out the leaf it names. With as many leaves as addresses, a
        // leaf left at the end means one that belongs to no registered address, or two lookups
        // that named the same leaf.
        std::set<std::string> logged(log.leaves.begin(), log.leaves.end());
        for (int i = 0; i < size; ++i) {
            const auto entry = json_of(client->Get(entry_path(address_of(i))));
            // Entries were registered concurrently, so entry i need not be leaf i; the position
            // has to come from the lookup. It is checked against the mirror's size before it is
            // used as an index.
            const std::uint64_t index = entry["proof"]["leafIndex"];
            ASSERT_LT(index, log.leaves.size());
            const ClientKeys keys = client_keys(seed_of(i));
            const std::string unsigned_leaf =
                leaf_bytes(address_of(i), keys.signing_public_hex, keys.ratchet_public_hex, 0);
            // The whole leaf can be compared, signature included, because signing the same bytes
            // with the same key gives the same signature again.
            EXPECT_EQ(log.leaves[index], signed_leaf_bytes(unsigned_leaf, sign_hex(keys.signing_seed, unsigned_leaf)));
            EXPECT_EQ(services::to_hex(log.leaf_hashes[index]), entry["proof"]["merkleLeafHash"]);
            logged.erase(log.leaves[index]);
        }
        EXPECT_TRUE(logged.empty()) << logged.size() << " leaves no lookup names";

        // The tile of the next size is not there yet; a partial tile stays what it was.
        const std::uint64_t next_width = size % 256 + 1;
        EXPECT_EQ(client->Get(tile_path("0", size / 256, next_width))->status, 404);
        EXPECT_EQ(client->Get(tile_path("entries", size / 256, next_width))->status, 404);
        if (size >= 256) {
            // Once tile 0 is full, its 255-wide partial form must still be served and equal the
            // first 255 hashes of 32 bytes, 8160 bytes, of the full tile. A mirror that stopped at
            // 255 can thus carry on with what it has.
            EXPECT_EQ(body_of(*client, tile_path("0", 0, 255)), log.tiles[0].substr(0, 255 * 32));
        }
    }
}

TEST(DirectoryLog, HostileTilePathsAreRefused) {
    TempFolder folder;
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, directory_arguments(folder), folder.path());
    directory.start();
    auto client = directory_client(directory.port(), certs_file("ca.crt"));
    const std::string address = address_of(0);
    ASSERT_EQ(client->Post(entry_path(address), registration_body(address, seed_of(0)), "application/json")->status, 200);
    // Both tiles of the single entry are served, so the refusals that follow are due to the paths
    // themselves and not to an empty log.
    ASSERT_EQ(client->Get(tile_path("0", 0, 1))->status, 200);
    ASSERT_EQ(client->Get(tile_path("entries", 0, 1))->status, 200);

    const std::string prefix = "/v1/directory/log/tile/";
    const std::string malformed = "tile path is malformed";
    const std::string beyond = "tile is beyond the published tree";
    std::vector<ExpectedRefusal> cases;
    for (const std::string path : {"", "0", "0/", "00/000", "01/000", "6/000", "7/000.p/1", "63/000", "64/000", "-1/000", "a/000", "0/0", "0/0000",
                                   "0/x000/001", "0/x001", "0/001/002", "0/x01/002", "0/xx01/002", "0/000/",
                                   "0/000.p/", "0/000.p/0", "0/000.p/00", "0/000.p/01", "0/000.p/256", "0/000.p/1000",
                                   "0/000.p/1/", "0/000.p/-1", "0/000.p/+1", "0/000.q/1", "entries/", "entries/0",
                                   "entries/000.p/abc", "Entries/000", "1/entries/000",
                                   // N beyond 64 bits, and a path far longer than any tile's
                                   "0/x018/x446/x744/x073/x709/x551/616", "0/x999/x999/x999/x999/x999/x999/x999/999"}) {
        // The parser has to be strict about one spelling per tile: levels end at 5, index groups
        // have three digits with an x before all but the last, a leading x000 is refused, and a
        // partial width runs from 1 to 255 without leading zeros.
        cases.push_back({"GET", prefix + path, "", 400, malformed});
    }
    cases.push_back({"GET", prefix + "0/" + std::string(4000, '0'), "", 400, malformed});
    std::string many_groups = prefix + "0/";
    // Every group is well formed taken alone; it is their number, 600 before the last, that makes
    // the path malformed.
    for (int i = 0; i < 600; ++i) many_groups += "x001/";
    cases.push_back({"GET", many_groups + "001", "", 400, malformed});
    // Well-formed, but beyond a log of one entry: no heavy work for any of them.
    for (const std::string path : {"0/000", "0/000.p/2", "0/001.p/1", "1/000.p/1", "5/000.p/1", "5/000",
                                   "entries/000", "entries/000.p/2", "entries/x001/000.p/1",
                                   "0/x018/x446/x744/x073/x709/x551/615", "0/x018/x446/x744/x073/x709/x551/615.p/255",
                                   "5/x018/x446/x744/x073/x709/x551/615", "entries/x018/x446/x744/x073/x709/x551/615"}) {
        // The index ending in 615 is 2^64 - 1: it still fits 64 bits, so it is beyond the tree
        // (404), while 616 in the list above no longer fits and is malformed (400). Multiplied by
        // the tile width it would overflow, which a bounds check has to withstand.
        cases.push_back({"GET", prefix + path, "", 404, beyond});
    }
    expect_refusals(*client, cases, "*");
}

// The acceptance of the formats: a reader in another language, written from the public texts
// alone, verifies the served checkpoint and rebuilds its root from the tiles; with another key
// or another origin it refuses.
TEST(DirectoryLog, AnIndependentReaderVerifiesTheCheckpointAndItsTiles) {
    TempFolder folder;
    const std::string public_key = directory_public_key(folder);
    ServiceProcess directory(HUSHBOX_DIRECTORY_BIN, directory_arguments(folder, 20), folder.path());
    directory.start();
    // 260 leaves make one full tile and a partial one of four, so the reader has to combine both
    // kinds to reach the root.
    const std::vector<std::string> bodies = prepared_bodies(260);
    register_range(directory.port(), bodies, 0, bodies.size());

    TempFolder other;
    const std::string base_url = "https://127.0.0.1:" + std::to_string(directory.port()) + "/v1/directory/log/";
    const std::string reader = std::string(HUSHBOX_SOURCE_DIR) + "/tests/services/note_verifier/verify_checkpoint.mjs";
    struct Case {
        std::string origin;
        std::string public_key;
        int status;
        std::string error;
    };
    // Each refused row differs from the accepted one in a single argument, first the key, then the
    // origin. Both end in the same message because a signature counts only if name and key match.
    for (const Case& item : std::vector<Case>{
             {kLogOrigin, public_key, 0, ""},
             {kLogOrigin, directory_public_key(other), 1, "checkpoint refused: no signature by " + kLogOrigin},
             {"other.test/directory", public_key, 1, "checkpoint refused: no signature by other.test/directory"},
         }) {
        SCOPED_TRACE(item.origin + " " + item.public_key);
        const Finished finished =
            run_to_end(HUSHBOX_NODE_BIN, {reader, base_url, certs_file("ca.crt"), item.origin, item.public_key}, folder.path());
        EXPECT_EQ(finished.status, item.status) << finished.error_output;
        // An empty expectation is compared exactly, as any text starts with the empty string; a
        // refusal is matched by its beginning only.
        if (item.status == 0) {
            EXPECT_EQ(finished.error_output, "");
        } else {
            EXPECT_TRUE(finished.error_output.starts_with(item.error)) << finished.error_output;
        }
    }
}

}  // namespace
}  // namespace hushbox::test
