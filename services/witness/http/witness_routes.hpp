#pragma once
// The witness's routes: POST /add-checkpoint (C2SP tlog-witness) and GET /evidence.
#include <httplib.h>

#include "services/witness/core/witness.hpp"
#include "services/witness/core/witness_store.hpp"

namespace hushbox::services {

// A witness that is catching up asks to be asked again after this many seconds.
inline constexpr int kRetryAfterSeconds = 5;

void add_witness_routes(httplib::Server& server, Witness& witness, WitnessStore& store);

}  // namespace hushbox::services
