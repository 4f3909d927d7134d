#pragma once
// Where the directory's log lives decides how it is written: the only instance on a SQLite
// file sequences in-process and re-signs its head itself; instances on a shared PostgreSQL log
// queue registrations there for the one sequencer among them.
#include <chrono>
#include <memory>
#include <optional>

#include "base/result.hpp"
#include "services/common/database_location.hpp"
#include "services/directory/core/cosignature_store.hpp"
#include "services/directory/core/day_key_store.hpp"
#include "services/directory/core/directory.hpp"
#include "services/directory/core/sequencer.hpp"
#include "services/directory/core/witness_policy.hpp"

namespace hushbox::services {

struct Schedule {
    std::chrono::milliseconds batch_interval;
    std::chrono::milliseconds head_refresh;
};

// The directory over its log, and the sequencer that writes the log.
class DirectoryStore {
public:
    virtual ~DirectoryStore() = default;
    virtual Directory& directory() = 0;
    virtual Sequencer& sequencer() = 0;
    // Where the collected cosignatures are recorded, for any one thread.
    virtual CosignatureStore& cosignatures() = 0;
    // Where day keys are kept, for any thread; on a shared log, shared with every instance.
    virtual DayKeyStore& day_keys() = 0;
    // Whether this instance writes the log now (on a shared log, one instance at a time).
    virtual bool sequencing() const = 0;
};

// Opens the log (bringing its schema up to date and checking every head it published) and
// starts its sequencing. With witnesses, only heads with their quorum's cosignatures are served.
Result<std::unique_ptr<DirectoryStore>> open_store(const DatabaseLocation& location, Ed25519SigningKey key,
                                                   Schedule schedule, std::optional<WitnessPolicy> witnesses);

}  // namespace hushbox::services
