#pragma once
// The witness's store where --database points: a SQLite file, or a PostgreSQL database.
#include <memory>

#include "base/result.hpp"
#include "services/common/database_location.hpp"
#include "services/witness/core/witness_store.hpp"

namespace hushbox::services {

Result<std::unique_ptr<WitnessStore>> open_witness_store(const DatabaseLocation& location, std::size_t connections);

}  // namespace hushbox::services
