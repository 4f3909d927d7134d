/*
 * Settles the refusals shared by the per-address routes: the form check comes first, so a
 * malformed address never reaches the directory.
 */
#include "services/directory/http/listed_entry.hpp"

#include "services/common/directory_address.hpp"
#include "services/common/http_service.hpp"

namespace hushbox::services {

std::optional<EntryProof> listed_entry(const Directory& directory, const std::string& address,
                                       const std::string& mail_domain, httplib::Response& response) {
    if (auto valid = check_address(address, mail_domain); !valid) {
        send_error(response, 400, valid.error());
        return std::nullopt;
    }
    auto entry = directory.lookup(address);
    // The empty result is still returned after the 404, telling the caller to stop without
    // answering again.
    if (!entry) send_error(response, 404, "address is not in the directory");
    return entry;
}

}  // namespace hushbox::services
