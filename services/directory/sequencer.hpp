#pragma once
// Collects registrations and appends them to the log in batches on a fixed interval.
// A registration is answered only after its batch is durable and published.
#include <chrono>

#include "services/common/batch_writer.hpp"
#include "services/directory/directory.hpp"

namespace hushbox::services {

struct SequencedEntry {
    enum class Outcome { sequenced, taken, failed } outcome;
    nlohmann::ordered_json entry;  // the published entry with its proof, when sequenced
};

class Sequencer {
public:
    Sequencer(Directory& directory, std::chrono::milliseconds interval);

    // Blocks until the batch holding this registration has been written.
    SequencedEntry submit(Registration registration) { return batches_.submit(std::move(registration)); }

private:
    std::vector<SequencedEntry> sequence(std::vector<Registration>& batch);

    Directory& directory_;
    BatchWriter<Registration, SequencedEntry> batches_;  // last: its thread uses the members above
};

}  // namespace hushbox::services
