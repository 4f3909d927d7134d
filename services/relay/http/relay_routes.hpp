#pragma once
// The relay's HTTP interface under /v1/relay/.
#include <cstddef>

#include <httplib.h>

#include "services/relay/core/delivery_price.hpp"
#include "services/relay/core/mailbox_store.hpp"
#include "services/relay/core/relay_keys.hpp"

namespace hushbox::services {

// Frames an owner poll hands out per page (at least one frame, whatever its size).
constexpr std::size_t kPollPageFrameBytes = 4 * 1024 * 1024;
// Frames of poll pages in memory at once, from their read until their answers are sent: sixteen
// full pages, some 90 MB of answers. Beyond it pages are cut shorter, then polls refused (503).
constexpr std::uint64_t kPageBytesInFlight = 16 * kPollPageFrameBytes;

struct DeliveryRules {
    std::size_t max_blob_bytes = 0;
    DeliveryPrice price;
};

void add_relay_routes(httplib::Server& server, MailboxStore& store, RelayKeys& keys, const DeliveryRules& rules);

}  // namespace hushbox::services
