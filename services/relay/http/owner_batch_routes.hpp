#pragma once
// Owner requests for many mailboxes at once: POST /v1/relay/poll-batch and
// POST /v1/relay/delete-batch. A recipient with a key per day checks all of its days' mailboxes
// in one round trip through Tor rather than one each.
//
// A batch poll's answer shares one page's frame budget, and one share of the frames in flight,
// among its mailboxes: they are read in request order, the first frame read always comes
// (however large), and every later frame only while it fits in what is left. A mailbox given
// no room answers no blobs and its own `after` as next, so the owner asks for it again. No
// answer thus holds more than a single poll's page, however many mailboxes a stranger fills.
#include <cstddef>
#include <memory>

#include <httplib.h>

#include "services/relay/core/mailbox_store.hpp"
#include "services/relay/core/page_budget.hpp"
#include "services/relay/core/relay_keys.hpp"

namespace hushbox::services {

void add_owner_batch_routes(httplib::Server& server, MailboxStore& store, RelayKeys& keys, std::size_t max_blob_bytes,
                            std::shared_ptr<PageBudget> pages_in_flight);

}  // namespace hushbox::services
