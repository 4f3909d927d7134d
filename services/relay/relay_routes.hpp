#pragma once
// The relay's HTTP interface under /v1/relay/.
#include <cstddef>

#include <httplib.h>

#include "services/relay/mailbox_store.hpp"
#include "services/common/rate_limiter.hpp"

namespace hushbox::services {

void add_relay_routes(httplib::Server& server, MailboxStore& store, RateLimiter& limiter, std::size_t max_blob_bytes);

}  // namespace hushbox::services
