#pragma once
// Where the directory's log lives decides how it is written: the only instance on a SQLite
// file sequences in-process and re-signs its head itself; instances on a shared PostgreSQL log
// queue registrations there for the one sequencer among them.
#include <chrono>
#include <memory>

#include "base/result.hpp"
#include "services/common/database_location.hpp"
#include "services/directory/core/directory.hpp"
#include "services/directory/core/sequencer.hpp"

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
};

// Opens the log (bringing its schema up to date and checking every head it published) and
// starts its sequencing.
Result<std::unique_ptr<DirectoryStore>> open_store(const DatabaseLocation& location, Ed25519SigningKey key,
                                                   Schedule schedule);

}  // namespace hushbox::services
