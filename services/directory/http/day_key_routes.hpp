#pragma once
// The day keys of registered addresses under /v1/directory/{address}/day-keys.
#include <string>

#include <httplib.h>

#include "services/directory/core/day_clock.hpp"
#include "services/directory/core/day_key_store.hpp"
#include "services/directory/core/directory.hpp"

namespace hushbox::services {

void add_day_key_routes(httplib::Server& server, Directory& directory, DayKeyStore& store,
                        const std::string& mail_domain, DayClock clock);

}  // namespace hushbox::services
