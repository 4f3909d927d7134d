#pragma once
// The directory's HTTP interface under /v1/directory/.
#include <string>

#include <httplib.h>

#include "services/common/rate_limiter.hpp"
#include "services/directory/directory.hpp"
#include "services/directory/sequencer.hpp"

namespace hushbox::services {

// Registrations per minute that pass every check: overall, and per client address where
// clients can be told apart.
struct RegistrationLimits {
    RateLimiter total;
    RateLimiter per_client;
};

// The same routes serve the HTTPS listener and the onion service's plain loopback listener.
// Behind the onion service every client has the same address, so there the proof of work
// alone prices a registration: limit_per_client is false.
void add_directory_routes(httplib::Server& server, Directory& directory, Sequencer& sequencer,
                          const std::string& mail_domain, RegistrationLimits& limits, bool limit_per_client);

}  // namespace hushbox::services
