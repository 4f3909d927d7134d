/*
 * Submitted registrations are gathered by the batch writer, which passes each batch to sequence().
 * That appends it through the directory and returns one answer per registration, in batch order.
 */
#include "services/directory/core/sequencer.hpp"

#include <cstdio>

namespace hushbox::services {

// Meant for refusals only: an admitted entry would come out as address_taken.
SequencedEntry::Outcome refused_outcome(Admission admission) {
    return admission == Admission::ratchet_key_taken ? SequencedEntry::Outcome::ratchet_key_taken
                                                     : SequencedEntry::Outcome::address_taken;
}

BatchSequencer::BatchSequencer(Directory& directory, LogWriter& writer, std::chrono::milliseconds interval)
    : directory_(directory),
      writer_(writer),
      batches_([this](std::vector<DirectoryLeaf>& batch) { return sequence(batch); }, interval,
               SequencedEntry{SequencedEntry::Outcome::failed, 0}) {}

std::vector<SequencedEntry> BatchSequencer::sequence(std::vector<DirectoryLeaf>& batch) {
    // The only writer: the admitted entries take the leaves from the published size on.
    std::uint64_t leaf = directory_.published_size();
    // The size has to be read before this call, because a successful append grows it.
    auto admitted = directory_.append_batch(batch, writer_);
    if (!admitted) {
        std::fprintf(stderr, "directory: a batch of %zu registrations was not written: %s\n", batch.size(),
                     admitted.error().c_str());
        // The whole batch shares the failure, and each registration still needs its own answer.
        return std::vector<SequencedEntry>(batch.size(), {SequencedEntry::Outcome::failed, 0});
    }
    std::vector<SequencedEntry> answers;
    std::size_t count = 0;
    for (const Admission admission : *admitted) {
        if (admission != Admission::admitted) {
            answers.push_back({refused_outcome(admission), 0});
            continue;
        }
        // Only admitted entries use up a leaf. From size 100, a batch of admitted, taken, admitted
        // gets leaves 100 and 101, with 0 as filler for the refusal.
        ++count;
        answers.push_back({SequencedEntry::Outcome::sequenced, leaf++});
    }
    std::fprintf(stderr, "directory: sequenced %zu entries, tree size %llu\n", count,
                 static_cast<unsigned long long>(directory_.head().head.tree_size));
    return answers;
}

}  // namespace hushbox::services
