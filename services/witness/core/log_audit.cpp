/*
 * Audits the leaves a log has added since the last audited tree. For each tile it fetches the
 * entries and their hashes, splits the entries, checks the leaves in parallel, and then walks them
 * in order to match hashes, grow the tree and look for an address or ratchet key already held.
 * Trouble with fetching or with the log's own tiles is returned as an error, while a broken rule
 * becomes evidence in a successful outcome. The grown tree must finally give the checkpoint's
 * root.
 */
#include "services/witness/core/log_audit.hpp"

#include <algorithm>
#include <optional>
#include <thread>
#include <unordered_map>

#include "services/common/directory_leaf.hpp"

namespace hushbox::services {
namespace {

constexpr std::uint64_t kTileWidth = 256;

// tlog-tiles §Log Entries: each entry as a 2-byte big-endian length and its bytes, exactly
// `width` of them and nothing after.
Result<std::vector<std::string>> split_entries(std::string_view bundle, std::uint64_t width) {
    std::vector<std::string> leaves;
    while (!bundle.empty()) {
        // Refuses a lone length byte, and also bytes left over once `width` leaves have been read.
        if (bundle.size() < 2 || leaves.size() == width) return error("entries bundle is misshapen");
        // The first byte is the high one: 0x01 0x2C gives 256 + 44 = 300.
        const std::size_t length = static_cast<std::uint8_t>(bundle[0]) << 8 | static_cast<std::uint8_t>(bundle[1]);
        if (bundle.size() - 2 < length) return error("entries bundle is misshapen");
        leaves.emplace_back(bundle.substr(2, length));
        bundle.remove_prefix(2 + length);
    }
    if (leaves.size() != width) return error("entries bundle is misshapen");
    return leaves;
}

// The new entries in memory, and the audited ones in the store, by address and ratchet key. A
// witness auditing from the empty tree (new, or catching up) has none in the store to ask for.
class EntriesSeen {
public:
    // Keeps a reference to the store and a view of the origin, so both must outlive this object.
    EntriesSeen(WitnessStore& store, std::string_view origin, bool store_has_entries)
        : store_(store), origin_(origin), store_has_entries_(store_has_entries) {}

    // Looks among this audit's entries first, because they are not taken from the store, and then
    // asks the store. An empty optional means nobody holds the address; an error means the store
    // could not tell.
    Result<std::optional<AuditedEntry>> with_address(const std::string& address) {
        if (const auto found = by_address_.find(address); found != by_address_.end()) {
            return std::optional((*entries_)[found->second]);
        }
        if (!store_has_entries_) return std::optional<AuditedEntry>();
        return store_.entry_with_address(origin_, address);
    }
    Result<std::optional<AuditedEntry>> with_ratchet_key(const std::string& key) {
        if (const auto found = by_ratchet_key_.find(key); found != by_ratchet_key_.end()) {
            return std::optional((*entries_)[found->second]);
        }
        if (!store_has_entries_) return std::optional<AuditedEntry>();
        return store_.entry_with_ratchet_key(origin_, key);
    }
    // Call this after each push to the same vector, since it indexes the last element. The maps
    // keep positions rather than pointers, so they stay valid when the vector grows and moves its
    // elements.
    void add(std::vector<AuditedEntry>& entries) {
        entries_ = &entries;
        by_address_.emplace(entries.back().address, entries.size() - 1);
        by_ratchet_key_.emplace(entries.back().ratchet_key, entries.size() - 1);
    }

private:
    WitnessStore& store_;
    std::string_view origin_;
    const bool store_has_entries_;
    const std::vector<AuditedEntry>* entries_ = nullptr;
    std::unordered_map<std::string, std::size_t> by_address_;
    std::unordered_map<std::string, std::size_t> by_ratchet_key_;
};

// Reads leaves[first, end) by every rule on one leaf, on every core: a leaf's checks (its form,
// its keys, its owner's signature) need nothing of another leaf, and they are the audit's work.
std::vector<std::optional<Result<DirectoryLeaf, LeafFault>>> read_leaves(const std::vector<std::string>& leaves,
                                                                        std::size_t first,
                                                                        std::string_view mail_domain) {
    // Has a slot for each leaf of the tile, so positions match; slots before `first` stay empty
    // and must not be read.
    std::vector<std::optional<Result<DirectoryLeaf, LeafFault>>> read(leaves.size());
    const std::size_t count = leaves.size() - std::min(first, leaves.size());
    // hardware_concurrency may return 0, hence at least 1, and there are never more workers than
    // leaves. With no new leaves this is 0 and no share is read.
    const std::size_t workers = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), count);
    const auto read_share = [&](std::size_t worker) {
        // Workers take turns by stride: with first 10, 16 leaves and 4 workers, worker 0 reads 10
        // and 14, and worker 1 reads 11 and 15. Each slot is written by one worker, so no lock is
        // needed.
        for (std::size_t i = first + worker; i < leaves.size(); i += workers) read[i] = read_leaf(leaves[i], mail_domain);
    };
    {
        std::vector<std::jthread> helpers;  // joined before `read` is handed on
        for (std::size_t worker = 1; worker < workers; ++worker) helpers.emplace_back(read_share, worker);
        // The calling thread reads share 0 itself, so one helper fewer is started.
        if (workers > 0) read_share(0);
    }
    return read;
}

std::string leaf_text(std::uint64_t index) { return "leaf " + std::to_string(index); }

}  // namespace

Result<AuditOutcome> audit_entries(const TreeEdge& from, const CheckpointText& checkpoint, const std::string& note,
                                   LogSource& source, WitnessStore& store, const AuditedLog& log,
                                   const std::atomic<bool>& stopping) {
    AuditOutcome outcome{from, {}, std::nullopt};
    EntriesSeen seen(store, log.origin, from.size() > 0);
    // Records the broken rule with the checkpoint's size and note. The text begins with the rule's
    // name, as in "duplicate address: a at leaf 7 is already at leaf 3".
    const auto refuse = [&](AuditRule rule, std::string text, std::vector<AuditedEntry> entries) {
        outcome.evidence = Evidence{rule, std::string(rule_name(rule)) + ": " + text, checkpoint.size, note,
                                    std::move(entries)};
    };
    // Starts at the tile that holds the first new leaf, even if part of it was audited before.
    // Going from 300 to 600 leaves reads tile 1 (256 to 511) and tile 2, which is 600 - 512 = 88
    // wide.
    for (std::uint64_t tile = from.size() / kTileWidth; tile * kTileWidth < checkpoint.size; ++tile) {
        // Checked once per tile, so a stop waits for the tile in progress.
        if (stopping) return error("audit stopped");
        const std::uint64_t first = tile * kTileWidth;
        const std::uint64_t width = std::min(kTileWidth, checkpoint.size - first);
        auto bundle = source.entries_tile(tile, width);
        if (!bundle) return error(bundle.error());
        auto hashes = source.hash_tile(tile, width);
        if (!hashes) return error(hashes.error());
        auto leaves = split_entries(*bundle, width);
        if (!leaves) return error(leaves.error());
        // One digest per leaf is required, which keeps the slices taken below in range.
        if (hashes->size() != width * Digest{}.size()) return error("hash tile is misshapen");
        // Position within the tile of the first new leaf: 300 - 256 = 44 in tile 1 of that
        // example, and 0 in tile 2.
        const std::uint64_t first_new = std::max(from.size(), first) - first;
        const auto read = read_leaves(*leaves, first_new, log.mail_domain);
        for (std::uint64_t i = first_new; i < width; ++i) {
            const std::uint64_t index = first + i;
            const std::string& bytes = (*leaves)[i];
            const Digest hash = leaf_hash(bytes);
            // Compared before any rule is applied, so bytes that disagree with the log's own tile
            // lead to an error and not to evidence.
            if (as_view(hash) != std::string_view(*hashes).substr(i * hash.size(), hash.size())) {
                return error("entry " + std::to_string(index) + " does not hash to the log's level-0 tile");
            }
            // Appended before the rules are looked at, because the root covers refused leaves as
            // well.
            outcome.tree.append(hash);
            if (outcome.evidence) continue;  // only the root is still checked
            const Result<DirectoryLeaf, LeafFault>& leaf = *read[i];
            if (!leaf) {
                refuse(AuditRule::invalid_leaf, leaf_text(index) + ": " + std::string(describe(leaf.error())),
                       {AuditedEntry{index, {}, {}, bytes}});
                continue;
            }
            AuditedEntry entry{index, leaf->address, std::string(leaf->ratchet_public_key), bytes};
            // The address is checked before the ratchet key, so a leaf that repeats both is
            // reported for its address.
            auto address_holder = seen.with_address(entry.address);
            if (!address_holder) return error(address_holder.error());
            if (*address_holder) {
                refuse(AuditRule::address_taken,
                       entry.address + " at " + leaf_text(index) + " is already at " +
                           leaf_text((*address_holder)->index),
                       {**address_holder, entry});
                continue;
            }
            auto key_holder = seen.with_ratchet_key(entry.ratchet_key);
            if (!key_holder) return error(key_holder.error());
            if (*key_holder) {
                refuse(AuditRule::ratchet_key_taken,
                       entry.address + " at " + leaf_text(index) + " has the ratchet key of " +
                           (*key_holder)->address + " at " + leaf_text((*key_holder)->index),
                       {**key_holder, entry});
                continue;
            }
            // Reached only by leaves that passed every check, so entries stops growing at the
            // first refused leaf. The push must come before seen.add, which indexes the last
            // element.
            outcome.entries.push_back(std::move(entry));
            seen.add(outcome.entries);
        }
    }
    const Digest root = outcome.tree.root();
    // No single leaf can be blamed for a wrong root, so this evidence lists no entries and gives
    // both roots in its text.
    if (root != checkpoint.root) {
        refuse(AuditRule::root_not_rebuilt,
               "the " + std::to_string(checkpoint.size) + " leaves give the root " + to_base64(as_view(root)) +
                   ", the checkpoint says " + to_base64(as_view(checkpoint.root)),
               {});
    }
    return outcome;
}

}  // namespace hushbox::services
