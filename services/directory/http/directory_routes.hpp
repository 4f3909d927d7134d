#pragma once
// The directory's HTTP interface under /v1/directory/.
#include <string>

#include <httplib.h>

#include "services/common/rate_limiter.hpp"
#include "services/directory/core/checkpoint.hpp"
#include "services/directory/core/directory.hpp"
#include "services/directory/core/registration_difficulty.hpp"
#include "services/directory/core/reserved_names.hpp"
#include "services/directory/core/sequencer.hpp"

namespace hushbox::services {

// What a registration must get past beyond its own form, shared by both listeners: the
// reserved names, the proof of work's current price, and registrations per minute per client
// address where clients can be told apart.
struct RegistrationRules {
    ReservedNames reserved;
    RegistrationDifficulty difficulty;
    RateLimiter per_client;
};

// The same routes serve the HTTPS listener and the onion service's plain loopback listener.
// Behind the onion service every client has the same address, so there the proof of work
// alone prices a registration: limit_per_client is false. Every JSON head is the witnessed
// head and carries the checkpoint of its tree, with its cosignatures, as "checkpoint".
void add_directory_routes(httplib::Server& server, Directory& directory, Sequencer& sequencer,
                          CheckpointSigner& checkpoints, const std::string& mail_domain, RegistrationRules& rules,
                          bool limit_per_client);

}  // namespace hushbox::services
