#pragma once
// Turns registrations into log entries. A registration is answered only after the batch that
// holds it is durable and published.
#include <chrono>

#include "services/common/batch_writer.hpp"
#include "services/directory/core/directory.hpp"

namespace hushbox::services {

struct SequencedEntry {
    enum class Outcome { sequenced, address_taken, ratchet_key_taken, failed } outcome;
    std::uint64_t leaf_index = 0;  // of the published entry, when sequenced
};

// The answer to a registration that the sequencer left out of the log.
SequencedEntry::Outcome refused_outcome(Admission admission);

class Sequencer {
public:
    virtual ~Sequencer() = default;
    // Blocks until the registration has been sequenced, refused as taken, or given up.
    virtual SequencedEntry submit(DirectoryLeaf registration) = 0;
};

// The sequencer of a directory that is the only writer of its log: collects registrations
// and appends them in batches on a fixed interval.
class BatchSequencer final : public Sequencer {
public:
    BatchSequencer(Directory& directory, LogWriter& writer, std::chrono::milliseconds interval);

    SequencedEntry submit(DirectoryLeaf registration) override { return batches_.submit(std::move(registration)); }

private:
    std::vector<SequencedEntry> sequence(std::vector<DirectoryLeaf>& batch);

    Directory& directory_;
    LogWriter& writer_;
    BatchWriter<DirectoryLeaf, SequencedEntry> batches_;  // last: its thread uses the members above
};

}  // namespace hushbox::services
