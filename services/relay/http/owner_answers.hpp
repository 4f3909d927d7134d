#pragma once
// The JSON of owner answers: refusals, and mailbox pages written straight into one string.
#include <cstddef>
#include <optional>
#include <string>

#include <httplib.h>

#include "services/relay/core/mailbox_store.hpp"
#include "services/relay/core/owner_proof.hpp"

namespace hushbox::services {

// An expired relayKey is named by a code as well, so that a client fetches a new challenge on
// that refusal only.
void send_owner_refusal(httplib::Response& response, const OwnerRefusal& refusal);

// At least the bytes append_page writes for this page.
std::size_t page_json_bytes(const MailboxPage& page, std::size_t max_blob_bytes);

// Appends "blobs":["<Base64 frame>",…],"next":"<next>"|null. Each payload goes once its frame's
// Base64 is in, so a page is not held twice over.
void append_page(std::string& answer, MailboxPage& page, std::size_t max_blob_bytes,
                 const std::optional<std::string>& next);

}  // namespace hushbox::services
