#pragma once
// The directory's published state: the Merkle log of registrations, its address index and
// the current tree head. Readers share it; the sequencer is the only writer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/directory/core/cosignature_store.hpp"
#include "services/directory/core/log_store.hpp"
#include "services/directory/core/merkle_tree.hpp"
#include "services/directory/core/recent_count.hpp"
#include "services/directory/core/tile_address.hpp"
#include "services/directory/core/tree_head.hpp"
#include "services/directory/core/witness_policy.hpp"

namespace hushbox::services {

// An entry with its inclusion proof against the head it is served with.
struct EntryProof {
    nlohmann::ordered_json entry;  // the entry and its "proof" without the head
    CosignedHead head;
};

// What became of the lines a witness answered with.
enum class CosignatureCheck { kept, none_valid };

class Directory {
public:
    // Loads the log and checks that it still yields every tree head it ever published. The
    // current head keeps its stored signature when that is by this key; otherwise it is signed
    // now (and recorded through the writer).
    static Result<std::unique_ptr<Directory>> open(LogReader& reader, LogWriter& writer, Ed25519SigningKey key);

    // From now on only heads that carry the quorum's cosignatures are served: the newest one
    // recorded in the store, or the empty tree's until there is one. Called once, before serving.
    Result<void> require_witnesses(WitnessPolicy policy, CosignatureStore& store);
    // Takes in the cosignatures recorded since (by this instance or by the shared log's
    // sequencer): the newest head of this tree with the quorum becomes the witnessed head.
    Result<void> take_cosignatures(CosignatureStore& store);
    // Keeps the first of the lines that is a valid cosignature of the head by the witness (its
    // index in the policy), records it, and takes it in.
    Result<CosignatureCheck> add_cosignature(const TreeHead& head, std::size_t witness,
                                             const std::vector<std::string>& lines, CosignatureStore& store);

    bool exists(const std::string& address) const;
    // Whether some entry already holds this ratchet key: mail sealed to it would fill that
    // entry's mailbox, so no second address may log it.
    bool holds_ratchet_key(const std::string& ratchet_public_key) const;
    // The entry with an inclusion proof against the witnessed head (the current one without
    // witnesses); nothing for an entry beyond it.
    std::optional<EntryProof> lookup(const std::string& address) const;
    // The newest signed head, witnessed or not: what is submitted to the witnesses.
    SignedTreeHead head() const;
    // The newest head served to clients with its cosignatures: without witnesses the newest
    // head, with them the newest that has the quorum (signed as freshly as the newest when it
    // is of the same tree).
    CosignedHead witnessed_head() const;
    // Waits until the witnessed head covers the leaf; false when the time passed first.
    bool wait_witnessed(std::uint64_t leaf_index, std::chrono::milliseconds timeout) const;
    // Counts every change of the newest or the witnessed head, so a watcher can wait for the next.
    std::uint64_t changes() const;
    void wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const;
    // Signs the current head again with the time of now when its signature is max_age old, so
    // a client can tell a fresh head from a replayed one while the log does not grow.
    Result<void> refresh_head(std::chrono::milliseconds max_age, LogWriter& writer);
    // RFC 9162 consistency proof; the caller keeps 0 < older <= newer <= head().tree_size.
    std::vector<Digest> consistency_proof(std::uint64_t older, std::uint64_t newer) const;
    // The bytes of a tile of the published tree (C2SP tlog-tiles): a hash tile's hashes one
    // after another, an entries bundle's canonical leaves each after its length as 2 bytes
    // big-endian. Nothing when the tile reaches beyond the published tree.
    std::optional<std::string> tile(const TileAddress& address) const;

    // Writes the batch durably as new leaves and only then publishes it. An entry whose
    // address or ratchet key is already logged, or claimed earlier in the same batch, is left
    // out with the reason. This is the one place that decides, so both stay unique on every backend.
    Result<std::vector<Admission>> append_batch(const std::vector<DirectoryLeaf>& batch, LogWriter& writer);

    // Takes in what another instance appended or signed since: new leaves, whose heads are
    // checked against the tree as at start, and the newest signed head when it is by this key
    // and covers them all. Nothing is published from a log that fails a check.
    Result<void> catch_up(LogReader& reader);
    std::uint64_t published_size() const;
    // Leaves published in the last minute, whichever instance sequenced them.
    std::uint64_t published_last_minute() const { return published_recently_.last_minute(); }

private:
    explicit Directory(Ed25519SigningKey key) : key_(std::move(key)) {}
    nlohmann::ordered_json entry_json(std::uint64_t leaf_index, std::uint64_t tree_size) const;
    std::uint64_t witnessed_size() const;  // the caller holds lock_
    void announce_change();
    // The time to sign a head with: now, but never before the current head's time.
    std::uint64_t signing_time() const;

    const Ed25519SigningKey key_;
    std::mutex writing_;  // one change at a time: the sequencer's, the re-signer's and catching up
    mutable std::shared_mutex lock_;
    std::vector<DirectoryLeaf> entries_;
    std::unordered_map<std::string, std::uint64_t> index_;
    // A log from before ratchet keys were unique may hold one twice; it is kept as it is.
    std::unordered_set<std::string> ratchet_keys_;
    MerkleTree tree_;  // may hold leaves of the batch being written, beyond published_size_
    std::uint64_t published_size_ = 0;
    SignedTreeHead signed_head_;  // of the tree of published_size_ leaves
    RecentCount published_recently_;
    std::optional<WitnessPolicy> witnessing_;  // set once before serving
    CosignedHead witnessed_;  // with witnessing_: the newest head with the quorum

    mutable std::mutex changes_mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t changes_ = 0;
    // The witnessed size as last announced, under changes_mutex_: registrations waiting for it
    // check it without taking lock_, and are woken only when it moves. With lock_ in their check,
    // each wake-up of a hundred of them queued every writer behind them.
    mutable std::condition_variable witnessed_moved_;
    std::uint64_t announced_witnessed_size_ = 0;
};

}  // namespace hushbox::services
