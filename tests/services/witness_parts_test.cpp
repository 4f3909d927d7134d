// The witness's own parts against what the test computes apart from them: consistency proofs
// and roots from the stand-in log's RFC 9162 code, hostile add-checkpoint bodies, tile paths.
#include <gtest/gtest.h>

#include "services/witness/core/add_checkpoint_request.hpp"
#include "services/common/directory_leaf.hpp"
#include "services/witness/core/merkle_proofs.hpp"
#include "services/witness/http/http_log_source.hpp"
#include "tests/services/support/stand_in_log.hpp"

namespace hushbox::test {
namespace {

using services::Digest;

// Takes at most as many bytes as a Digest holds, since the copy has no bound of its own; a shorter
// input leaves zeros at the end.
Digest digest_of(const std::string& bytes) {
    Digest digest{};
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

std::vector<Digest> digests_of(const std::vector<std::string>& hashes) {
    std::vector<Digest> out;
    for (const std::string& hash : hashes) out.push_back(digest_of(hash));
    return out;
}

// Adds 70 leaves, enough to pass the complete trees of 2, 4, 8, 16, 32 and 64 and many uneven
// sizes between them. The edge grows leaf by leaf while the log works out its roots separately,
// and then the 2556 pairs with older <= newer up to 70 are tried.
TEST(WitnessMerkle, TheTreeEdgeGivesEveryRootAndEveryProofBetweenSizesVerifies) {
    StandInLog log;
    services::TreeEdge edge;
    EXPECT_EQ(services::as_view(edge.root()), log.root(0));
    for (int n = 0; n < 70; ++n) {
        log.append("leaf " + std::to_string(n));
        edge.append(services::leaf_hash("leaf " + std::to_string(n)));
        ASSERT_EQ(services::as_view(edge.root()), log.root(edge.size())) << edge.size();
    }
    const auto again = services::TreeEdge::from(edge.size(), edge.hashes());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->root(), edge.root());
    // 70 leaves split into complete subtrees of 64, 4 and 2, and 71 would need a further one of 1,
    // so hashes kept for 70 must not pass for 71.
    EXPECT_FALSE(services::TreeEdge::from(edge.size() + 1, edge.hashes()));

    for (std::uint64_t older = 0; older <= 70; ++older) {
        for (std::uint64_t newer = older; newer <= 70; ++newer) {
            SCOPED_TRACE(std::to_string(older) + " to " + std::to_string(newer));
            const Digest old_root = digest_of(log.root(older));
            const Digest new_root = digest_of(log.root(newer));
            const std::vector<Digest> proof = digests_of(log.consistency_proof(older, newer));
            ASSERT_TRUE(services::consistency_verifies(older, newer, old_root, new_root, proof));
            // Sizes and roots swapped must fail. Equal sizes are excepted because swapping them
            // gives the same valid call again.
            EXPECT_FALSE(services::consistency_verifies(newer, older, new_root, old_root, proof) && older != newer);
            for (std::size_t i = 0; i < proof.size(); ++i) {
                std::vector<Digest> bent = proof;
                // Flips the lowest bit of the last byte, one proof hash at a time, so a hash that
                // the check ignored would show up.
                bent[i][31] ^= 1;
                EXPECT_FALSE(services::consistency_verifies(older, newer, old_root, new_root, bent));
            }
            // Between these sizes the old root has to matter and no hash may be left over. At
            // equal sizes the new root is the old root, so passing it twice would rightly verify.
            if (older > 0 && older < newer) {
                EXPECT_FALSE(services::consistency_verifies(older, newer, new_root, new_root, proof));
                std::vector<Digest> longer = proof;
                longer.push_back(new_root);
                EXPECT_FALSE(services::consistency_verifies(older, newer, old_root, new_root, longer));
            } else {
                // From the empty tree and between equal sizes only the empty proof.
                EXPECT_FALSE(services::consistency_verifies(older, newer, old_root, new_root, {new_root}));
            }
        }
    }
}

// The reader gets the body alone, with no key or earlier root, so these cases are about form;
// signatures and proofs are judged elsewhere.
TEST(WitnessRequest, AddCheckpointBodiesAreReadOnlyInTheirOneForm) {
    StandInLog log;
    for (int n = 0; n < 9; ++n) log.append("leaf " + std::to_string(n));
    const std::string note = log.checkpoint(9);
    const auto read = services::read_add_checkpoint_request(add_checkpoint_body(4, log.consistency_proof(4, 9), note));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->old_size, 4u);
    EXPECT_EQ(read->proof, digests_of(log.consistency_proof(4, 9)));
    EXPECT_EQ(read->note.text(), note);
    EXPECT_EQ(read->checkpoint.origin, "hushbox.test/directory");
    EXPECT_EQ(read->checkpoint.size, 9u);
    EXPECT_EQ(services::as_view(read->checkpoint.root), log.root(9));

    const std::string root = test_base64(log.root(9));
    // 63 proof lines are the most that is accepted, and the refused case below adds the 64th.
    // Repeating the root proves nothing about the tree, but each line is a well-formed hash of 32
    // bytes.
    std::string longest;
    for (int i = 0; i < 63; ++i) longest += root + "\n";
    EXPECT_TRUE(services::read_add_checkpoint_request("old 4\n" + longest + "\n" + note));
    // A line after the root is allowed as an extension, and no proof lines are needed from size 0.
    EXPECT_TRUE(services::read_add_checkpoint_request("old 0\n\n" + signed_note(
        "hushbox.test/directory\n9\n" + root + "\nan extension line\n", "hushbox.test/directory", "k")));
    // 9223372036854775808 is 2^63, one past the largest size allowed. 43 dashes and "=" have the
    // 44 characters of a Base64 hash, so the alphabet alone is wrong. Without the empty line, the
    // checkpoint's own lines stand where proof lines are expected.
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"no old line", note},
        {"OLD", "OLD 4\n\n" + note},
        {"two spaces", "old  4\n\n" + note},
        {"negative", "old -4\n\n" + note},
        {"leading zero", "old 04\n\n" + note},
        {"beyond 2^63 - 1", "old 9223372036854775808\n\n" + note},
        {"64 proof lines", "old 4\n" + longest + root + "\n\n" + note},
        {"a proof line of 31 bytes", "old 4\n" + test_base64(std::string(31, 'h')) + "\n\n" + note},
        {"a proof line in URL Base64", "old 4\n" + std::string(43, '-') + "=\n\n" + note},
        {"no empty line", "old 4\n" + note},
        {"carriage returns", "old 4\r\n\r\n" + note},
        {"no signature", "old 4\n\nhushbox.test/directory\n9\n" + root + "\n"},
        {"size with a sign", "old 0\n\n" + signed_note("hushbox.test/directory\n+9\n" + root + "\n", "o", "k")},
        {"root of 33 bytes",
         "old 0\n\n" + signed_note("hushbox.test/directory\n9\n" + test_base64(std::string(33, 'r')) + "\n", "o", "k")},
        {"an empty extension line",
         "old 0\n\n" + signed_note("hushbox.test/directory\n9\n" + root + "\n\nx\n", "o", "k")},
        {"no origin", "old 0\n\n" + signed_note("\n9\n" + root + "\n", "o", "k")},
        {"too large", "old 4\n\n" + note + std::string(services::max_add_checkpoint_bytes, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(services::read_add_checkpoint_request(c.body));
    }
}

// Index 1234067 is cut into 001, 234 and 067, zeros filled in, with an x before each group but the
// last; 999 still fits one group and 1000 needs two.
TEST(WitnessLogSource, TilePathsAndLogUrlsAreReadAsTlogTilesWritesThem) {
    const struct {
        std::uint64_t index;
        const char* path;
    } paths[] = {{0, "000"}, {5, "005"}, {999, "999"}, {1000, "x001/000"}, {1234067, "x001/x234/067"}};
    for (const auto& p : paths) EXPECT_EQ(services::tile_index_path(p.index), p.path);

    // The trailing slash is dropped, so that a tile path can be joined with its own slash, and the
    // port stays with the origin.
    const auto url = services::read_log_url("https://127.0.0.1:8443/v1/directory/log/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->origin, "https://127.0.0.1:8443");
    EXPECT_EQ(url->prefix, "/v1/directory/log");
    const auto bare = services::read_log_url("http://log.example");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->prefix, "");
    // Refused in turn for another scheme, no host, no host before a path, no scheme, and a query.
    for (const char* refused : {"ftp://log.example/x", "http://", "https:///log", "log.example", "http://h/p?q=1"}) {
        EXPECT_FALSE(services::read_log_url(refused)) << refused;
    }
}

}  // namespace
}  // namespace hushbox::test
