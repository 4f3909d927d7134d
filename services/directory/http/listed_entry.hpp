#pragma once
// What every route about one registered address does first: check the address's form, then look
// it up.
#include <optional>
#include <string>

#include <httplib.h>

#include "services/directory/core/directory.hpp"

namespace hushbox::services {

// The address's logged entry with its proof. Without one the refusal is already answered: 400
// with the address check's text, or 404 for an address the directory does not hold.
std::optional<EntryProof> listed_entry(const Directory& directory, const std::string& address,
                                       const std::string& mail_domain, httplib::Response& response);

}  // namespace hushbox::services
