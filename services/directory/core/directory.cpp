/*
 * Holds the log in memory as a Merkle tree with its entries, an address index and the set of
 * ratchet keys, and answers lookups, tiles and proofs from them. open rebuilds this state from the
 * stored log; append_batch and catch_up grow it, refresh_head signs the head anew and
 * take_cosignatures moves the witnessed head. These four changes after open run one at a time
 * under writing_, and take lock_ exclusively just while they alter what readers see. A change ends
 * in announce_change, which wakes the waiters. Locks are taken in the order writing_,
 * changes_mutex_, lock_.
 */
#include "services/directory/core/directory.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <mutex>
#include <unordered_set>

#include "services/directory/core/checkpoint.hpp"

namespace hushbox::services {

namespace {

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

// How many of the newest cosigned sizes are read back: a head older than these has been
// outgrown by them and will not become the witnessed one.
constexpr std::size_t kCosignedSizesRead = 64;

// Recomputes the root at each head's size: with 5 leaves, heads of sizes 3 and 5 are compared with
// the roots over the first 3 and all 5. The size test comes first so that no root is asked for
// beyond the tree.
Result<void> check_heads(const MerkleTree& tree, const std::vector<TreeHead>& heads) {
    for (const TreeHead& head : heads) {
        if (head.tree_size > tree.size() || tree.root(head.tree_size) != head.root_hash) {
            return error("directory log damaged: the entries no longer give the root published for tree size " +
                         std::to_string(head.tree_size));
        }
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<Directory>> Directory::open(LogReader& reader, LogWriter& writer, Ed25519SigningKey key) {
    auto log = reader.load(0, 0);
    if (!log) return error(log.error());

    std::unique_ptr<Directory> directory(new Directory(std::move(key)));
    for (DirectoryLeaf& entry : log->entries) {
        directory->tree_.append(leaf_hash(entry));
        // The size before push_back is this entry's leaf index, so the index must be filled first.
        // The entry is moved last because the lines above still read it.
        directory->index_.emplace(entry.address, directory->entries_.size());
        directory->ratchet_keys_.insert(entry.ratchet_public_key);
        directory->entries_.push_back(std::move(entry));
    }
    const std::uint64_t size = directory->tree_.size();
    if (auto checked = check_heads(directory->tree_, log->heads); !checked) return error(checked.error());
    // The heads that exist match by now, but entries after the last one would be unchecked: 10
    // entries with a last head of size 8 are refused. An empty log needs no head.
    if (size > 0 && (log->heads.empty() || log->heads.back().tree_size != size)) {
        return error("directory log damaged: no tree head covers all " + std::to_string(size) + " entries");
    }
    directory->published_size_ = size;
    // Without a policy the published size counts as witnessed; require_witnesses sets this back to
    // 0 through announce_change.
    directory->announced_witnessed_size_ = size;
    const TreeHead current{size, directory->tree_.root(size)};
    const auto& kept = log->signed_head;
    if (kept && kept->head.tree_size == size && kept->head.root_hash == current.root_hash &&
        signature_verifies(*kept, directory->key_.public_key())) {
        directory->signed_head_ = *kept;
    } else {
        // A new log, one from before heads were signed, or a new signing key.
        const std::uint64_t time = std::max(now_ms(), kept ? kept->timestamp_ms : 0);
        // The time is at least that of the kept head, so a new signature does not look older than
        // the one it replaces, even when the clock was set back.
        directory->signed_head_ = sign_tree_head(directory->key_, current, time);
        if (size > 0) {
            if (auto recorded = writer.record_signed_head(directory->signed_head_); !recorded) {
                return error(recorded.error());
            }
        }
    }
    return directory;
}

// The index grows only when a batch is published, so an address in a batch still being written is
// not found yet. append_batch has the last word on whether it is free.
bool Directory::exists(const std::string& address) const {
    std::shared_lock reading(lock_);
    return index_.contains(address);
}

bool Directory::holds_ratchet_key(const std::string& ratchet_public_key) const {
    std::shared_lock reading(lock_);
    return ratchet_keys_.contains(ratchet_public_key);
}

std::optional<EntryProof> Directory::lookup(const std::string& address) const {
    // Taken before lock_ is locked below, since witnessed_head locks it too and one thread must
    // not lock it twice. The log may grow in between, but the proof is made for the size of this
    // head and still fits it.
    const CosignedHead served = witnessed_head();
    std::shared_lock reading(lock_);
    auto found = index_.find(address);
    const std::uint64_t size = served.signed_head.head.tree_size;
    // Leaf indexes start at 0: a head of size 100 covers leaves 0 to 99, so the entry at 100 is
    // not given out until the served head has grown.
    if (found == index_.end() || found->second >= size) return std::nullopt;
    return EntryProof{entry_json(found->second, size), served};
}

// The caller holds lock_ and keeps leaf_index below size. The proof and root are both taken at
// that size, not at the tree's own, which may include leaves not yet published.
nlohmann::ordered_json Directory::entry_json(std::uint64_t leaf_index, std::uint64_t size) const {
    const DirectoryLeaf& entry = entries_[leaf_index];
    nlohmann::ordered_json hashes = nlohmann::ordered_json::array();
    for (const Digest& hash : tree_.inclusion_proof(leaf_index, size)) hashes.push_back(to_hex(hash));
    nlohmann::ordered_json json = {
        {"address", entry.address},
        {"signingPublicKey", entry.signing_public_key},
        {"ratchetPublicKey", entry.ratchet_public_key},
        {"ratchetEpoch", entry.ratchet_epoch},
    };
    // Left out altogether when false, rather than written as false; the members keep their order
    // of insertion.
    if (entry.day_keys) json["dayKeys"] = true;
    json["signature"] = entry.signature;
    json["proof"] = {{"leafIndex", leaf_index},
                     {"treeSize", size},
                     {"merkleLeafHash", to_hex(tree_.leaf(leaf_index))},
                     {"hashes", std::move(hashes)},
                     {"rootHash", to_hex(tree_.root(size))}};
    return json;
}

SignedTreeHead Directory::head() const {
    std::shared_lock reading(lock_);
    return signed_head_;
}

CosignedHead Directory::witnessed_head() const {
    std::shared_lock reading(lock_);
    if (!witnessing_) return {signed_head_, {}};
    // A cosignature covers the checkpoint body, which is made from the origin and the tree head
    // without the timestamp. Those collected for this size therefore still hold after refresh_head
    // has signed it again. With 120 leaves published and 100 witnessed, the older head goes out
    // with its own signature instead.
    if (witnessed_.signed_head.head.tree_size == published_size_) return {signed_head_, witnessed_.cosignatures};
    return witnessed_;
}

std::uint64_t Directory::witnessed_size() const {
    return witnessing_ ? witnessed_.signed_head.head.tree_size : published_size_;
}

// Leaf 99 is covered from size 100 on, hence the strict comparison.
bool Directory::wait_witnessed(std::uint64_t leaf_index, std::chrono::milliseconds timeout) const {
    std::unique_lock waiting(changes_mutex_);
    // Every change is announced under changes_mutex_, so none slips between a check and the wait.
    return witnessed_moved_.wait_for(waiting, timeout, [&] { return announced_witnessed_size_ > leaf_index; });
}

std::uint64_t Directory::changes() const {
    std::lock_guard guard(changes_mutex_);
    return changes_;
}

// The caller passes a count it got from changes(). If something changed since, the counts differ
// already and the call returns without waiting.
void Directory::wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock waiting(changes_mutex_);
    changed_.wait_for(waiting, timeout, [&] { return changes_ != seen; });
}

// Must be called without lock_ held, as it is locked here inside changes_mutex_; holding it would
// deadlock. Waiters are notified after both are released, so they do not wake into a held mutex.
void Directory::announce_change() {
    bool moved = false;
    {
        std::lock_guard guard(changes_mutex_);
        ++changes_;
        std::shared_lock reading(lock_);
        // Tests for a difference, not for growth, because require_witnesses can lower the size.
        moved = witnessed_size() != announced_witnessed_size_;
        announced_witnessed_size_ = witnessed_size();
    }
    changed_.notify_all();
    // Registrations wait for the witnessed size alone: other changes leave them asleep.
    if (moved) witnessed_moved_.notify_all();
}

Result<void> Directory::require_witnesses(WitnessPolicy policy, CosignatureStore& store) {
    {
        std::unique_lock publishing(lock_);
        const TreeHead empty{0, tree_.root(0)};
        // The empty tree's head stands in until a quorum is found, so lookup finds no entry before
        // then. It is set under the same lock as the policy: a reader sees both or neither.
        witnessed_ = {sign_tree_head(key_, empty, signed_head_.timestamp_ms), {}};
        witnessing_ = std::move(policy);
    }
    announce_change();
    // Comes after the policy is set, since take_cosignatures does nothing without one.
    return take_cosignatures(store);
}

Result<void> Directory::take_cosignatures(CosignatureStore& store) {
    if (!witnessing_) return {};
    std::lock_guard one_writer(writing_);
    // Copied out so that lock_ is free while the store is read. writing_ stays held, so the
    // witnessed head cannot move in the meantime.
    const std::uint64_t from = [&] {
        std::shared_lock reading(lock_);
        return witnessed_.signed_head.head.tree_size;
    }();
    auto cosigned = store.cosigned_heads(from, kCosignedSizesRead);
    if (!cosigned) return error(cosigned.error());
    std::shared_lock reading(lock_);
    // The first candidate that passes ends the loop, so the newest wins only if the store lists it
    // first.
    for (const CosignedHead& candidate : *cosigned) {
        const TreeHead& head = candidate.signed_head.head;
        // A head beyond what this instance took in waits for the leaves; one that is not of
        // this tree or not signed by this key is never served.
        if (head.tree_size > published_size_ || head.tree_size < from) continue;
        if (tree_.root(head.tree_size) != head.root_hash || !signature_verifies(candidate.signed_head, key_.public_key())) {
            continue;
        }
        const std::string body = checkpoint_body(witnessing_->log_origin, head);
        std::set<std::size_t> witnesses;
        std::vector<std::string> kept;
        for (const std::string& line : candidate.cosignatures) {
            auto witness = cosigning_witness(*witnessing_, line, body);
            // A witness counts once however many lines it has: with a quorum of 2, two valid lines
            // from one witness are not enough. Lines that do not verify under the policy are
            // dropped.
            if (witness && witnesses.insert(*witness).second) kept.push_back(line);
        }
        if (witnesses.size() < witnessing_->quorum) continue;
        // The same size can still bring something new, such as one more cosignature or a fresher
        // signature. Without this test each call would wake the watchers for nothing.
        const bool changed = head.tree_size != from || kept != witnessed_.cosignatures ||
                             candidate.signed_head.timestamp_ms != witnessed_.signed_head.timestamp_ms;
        // The shared lock has to go before the exclusive one is taken below, or this thread would
        // wait for itself. The comparison above still needed it.
        reading.unlock();
        if (!changed) return {};
        {
            std::unique_lock publishing(lock_);
            witnessed_ = {candidate.signed_head, std::move(kept)};
        }
        announce_change();
        return {};
    }
    return {};
}

Result<CosignatureCheck> Directory::add_cosignature(const TreeHead& head, std::size_t witness,
                                                    const std::vector<std::string>& lines, CosignatureStore& store) {
    if (!witnessing_ || witness >= witnessing_->witnesses.size()) return CosignatureCheck::none_valid;
    const std::string body = checkpoint_body(witnessing_->log_origin, head);
    auto valid = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
        // A valid line by another witness does not match either: the index must be that of the
        // witness that was asked.
        return cosigning_witness(*witnessing_, line, body) == witness;
    });
    if (valid == lines.end()) return CosignatureCheck::none_valid;
    {
        // Released before take_cosignatures, which locks writing_ itself. The result is kept once
        // the line is recorded, even if the quorum is not reached yet.
        std::lock_guard one_writer(writing_);
        auto recorded = store.record_cosignature(head.tree_size, witnessing_->witnesses[witness].name, *valid);
        if (!recorded) return error(recorded.error());
    }
    if (auto taken = take_cosignatures(store); !taken) return error(taken.error());
    return CosignatureCheck::kept;
}

// Locks lock_, so it must not be called with that held. Both callers hold writing_, which keeps
// the current head from changing before they replace it.
std::uint64_t Directory::signing_time() const {
    std::shared_lock reading(lock_);
    // A clock set back must not make a newer head look older than the one before it.
    return std::max(now_ms(), signed_head_.timestamp_ms);
}

Result<void> Directory::refresh_head(std::chrono::milliseconds max_age, LogWriter& writer) {
    std::lock_guard one_writer(writing_);
    const SignedTreeHead current = head();
    const std::uint64_t now = signing_time();
    // The difference cannot wrap below zero, as signing_time returns at least the current
    // timestamp. With a max_age of 60000, a head signed at 1000 is left alone at 50000 and signed
    // again at 61000.
    if (now - current.timestamp_ms < static_cast<std::uint64_t>(max_age.count())) return {};
    const SignedTreeHead fresh = sign_tree_head(key_, current.head, now);
    // The empty tree has no row to sign again; its head is signed anew at each start.
    if (current.head.tree_size > 0) {
        // Recorded before it is published: if the write fails, the old head stays in service and
        // the next call tries again.
        if (auto recorded = writer.record_signed_head(fresh); !recorded) return recorded;
    }
    {
        std::unique_lock publishing(lock_);
        signed_head_ = fresh;
    }
    announce_change();
    return {};
}

std::vector<Digest> Directory::consistency_proof(std::uint64_t older, std::uint64_t newer) const {
    std::shared_lock reading(lock_);
    return tree_.consistency_proof(older, newer);
}

std::optional<std::string> Directory::tile(const TileAddress& address) const {
    // A tile at level L holds hashes of tree level 8L; at level 8 or more even one would need
    // 2^64 leaves.
    const unsigned tree_level = address.entries ? 0 : 8u * address.level;
    // Also keeps the shift by tree_level below defined, which it would not be for 64 or more.
    if (tree_level >= 64) return std::nullopt;
    // Rules out overflow in the two sums that follow: first + width stays within 64 bits, so a
    // huge index cannot wrap round to a low leaf.
    if (address.index > (std::numeric_limits<std::uint64_t>::max() - address.width) / kTileWidth) return std::nullopt;
    const std::uint64_t first = address.index * kTileWidth;
    // The shift gives the number of complete nodes at that level: 1000 leaves at tree level 8 make
    // 3, so a tile of index 0 is given at width 3 but not at width 4.
    std::shared_lock reading(lock_);
    // Every node it lists must be complete within the published tree.
    if (first + address.width > (published_size_ >> tree_level)) return std::nullopt;
    std::string out;
    for (std::uint64_t i = first; i < first + address.width; ++i) {
        if (address.entries) {
            const std::string leaf = leaf_bytes(entries_[i]);
            // The high byte goes first: a leaf of 300 bytes is preceded by 1 and 44.
            out.push_back(static_cast<char>(leaf.size() >> 8));
            out.push_back(static_cast<char>(leaf.size() & 0xff));
            out += leaf;
        } else {
            out += as_view(tree_.node(tree_level, i));
        }
    }
    return out;
}

Result<std::vector<Admission>> Directory::append_batch(const std::vector<DirectoryLeaf>& batch, LogWriter& writer) {
    std::lock_guard one_writer(writing_);
    // Starts as address_taken, so the loop can pass over a taken address without setting anything.
    std::vector<Admission> admitted(batch.size(), Admission::address_taken);
    std::vector<DirectoryLeaf> accepted;
    {
        // Only this (single) writer changes the state, so a read lock suffices here.
        std::shared_lock reading(lock_);
        std::unordered_set<std::string> claimed;
        std::unordered_set<std::string> keys_claimed;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (index_.contains(batch[i].address) || claimed.contains(batch[i].address)) continue;
            const std::string& key = batch[i].ratchet_public_key;
            // For a batch of A with key 1, B with key 1 and A with key 2 the results are admitted,
            // ratchet_key_taken and address_taken. The address is claimed only after its key
            // passed, so B could still be admitted later in the batch with another key.
            if (ratchet_keys_.contains(key) || !keys_claimed.insert(key).second) {
                admitted[i] = Admission::ratchet_key_taken;
                continue;
            }
            claimed.insert(batch[i].address);
            admitted[i] = Admission::admitted;
            accepted.push_back(batch[i]);
        }
    }
    // Read without lock_, which is enough because entries_ changes only under writing_. Leaves
    // keep the order of the batch, numbered from here with the refused ones left out.
    const std::uint64_t first_leaf = entries_.size();
    if (accepted.empty()) {
        // The writer still records that every one of them was taken.
        if (auto written = writer.append(first_leaf, batch, admitted, head()); !written) return error(written.error());
        return admitted;
    }

    // The new leaves enter the tree before the write, but readers keep seeing the published
    // size until the write is durable; a failed write takes them out again.
    TreeHead new_head;
    {
        std::unique_lock writing(lock_);
        for (const DirectoryLeaf& entry : accepted) tree_.append(leaf_hash(entry));
        new_head = {tree_.size(), tree_.root(tree_.size())};
    }
    // Done between the two exclusive sections: signing_time locks lock_ itself, and readers are
    // not held up while the head is signed and the batch written.
    const SignedTreeHead signed_head = sign_tree_head(key_, new_head, signing_time());
    auto written = writer.append(first_leaf, batch, admitted, signed_head);
    {
        std::unique_lock writing(lock_);
        if (!written) {
            tree_.truncate(published_size_);
            return error(written.error());
        }
        // Size, head, index and entries change under one lock, so a reader never meets a size
        // whose entries are not there yet.
        published_size_ = new_head.tree_size;
        signed_head_ = signed_head;
        published_recently_.add(accepted.size());
        for (DirectoryLeaf& entry : accepted) {
            index_.emplace(entry.address, entries_.size());
            ratchet_keys_.insert(entry.ratchet_public_key);
            entries_.push_back(std::move(entry));
        }
    }
    announce_change();
    return admitted;
}

Result<void> Directory::catch_up(LogReader& reader) {
    std::lock_guard one_writer(writing_);
    const std::uint64_t size = entries_.size();
    auto log = reader.load(size, size);
    if (!log) return error(log.error());
    const auto& newest = log->signed_head;
    // With 100 entries here and 20 read, the newest head must be of size 120; any other size
    // leaves everything as it was.
    const std::uint64_t grown = size + log->entries.size();
    if (!newest || newest->head.tree_size != grown) return {};  // a write in between; the next round sees it
    // No new leaves and no later signature: returning here spares the watchers a wake-up.
    if (grown == size && newest->timestamp_ms <= head().timestamp_ms) return {};

    // The leaves join the tree unpublished until every check passed. Readers of the published
    // part (proofs, tiles) read the same rows, so growing them takes the lock as append_batch does.
    std::vector<Digest> hashes;
    // Hashed before the lock is taken, so readers wait just for the appends.
    hashes.reserve(log->entries.size());
    for (const DirectoryLeaf& entry : log->entries) hashes.push_back(leaf_hash(entry));
    {
        std::unique_lock growing(lock_);
        for (const Digest& hash : hashes) tree_.append(hash);
    }
    // Runs without lock_: writing_ keeps other writers off the tree, and readers do not alter it.
    auto checked = check_heads(tree_, log->heads);
    if (checked && (tree_.root(grown) != newest->head.root_hash || !signature_verifies(*newest, key_.public_key()))) {
        checked = error("the newest tree head of the shared log is not signed by this directory's key for its root");
    }
    {
        std::unique_lock publishing(lock_);
        if (!checked) {
            // Takes the new leaves out again, so the tree is back in step with entries_ and the
            // published size.
            tree_.truncate(size);
            return checked;
        }
        for (DirectoryLeaf& entry : log->entries) {
            index_.emplace(entry.address, entries_.size());
            ratchet_keys_.insert(entry.ratchet_public_key);
            entries_.push_back(std::move(entry));
        }
        published_recently_.add(log->entries.size());
        published_size_ = grown;
        signed_head_ = *newest;
    }
    announce_change();
    return {};
}

std::uint64_t Directory::published_size() const {
    std::shared_lock reading(lock_);
    return published_size_;
}

}  // namespace hushbox::services
