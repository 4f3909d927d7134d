#pragma once
// The log in the public formats under /v1/directory/log/ (C2SP tlog-tiles): the newest
// witnessed checkpoint with its cosignatures, the hash tiles and the entries bundles of the
// whole log (a witness audits them before it cosigns), so that anyone can mirror the whole
// log and recompute every head without the JSON interface.
#include <httplib.h>

#include "services/directory/core/checkpoint.hpp"
#include "services/directory/core/directory.hpp"

namespace hushbox::services {

void add_log_routes(httplib::Server& server, const Directory& directory, CheckpointSigner& checkpoints);

}  // namespace hushbox::services
