/*
 * Registers two routes: one accepts an address's day keys, the other returns its key for one day.
 * Each handler runs its checks in order, sends an error at the first that fails and returns, so a
 * request gets one answer. An upload needs the directory for the address's signing key and reaches
 * the store only after the body has passed; a read uses the store alone. The handlers run long
 * after registration and hold the directory and the store by reference, so both must outlive the
 * server's use of them.
 */
#include "services/directory/http/day_key_routes.hpp"

#include "services/common/directory_address.hpp"
#include "services/common/http_service.hpp"
#include "services/directory/core/day_key_upload.hpp"

namespace hushbox::services {
namespace {

const std::string kUnknownAddress = "address is not in the directory";
const std::string kNotStored = "day keys were not stored; try again";

}  // namespace

void add_day_key_routes(httplib::Server& server, Directory& directory, DayKeyStore& store,
                        const std::string& mail_domain) {
    // The mail domain is captured by copy because the caller's string may be gone when a request
    // arrives. The pattern keeps the address to one path segment, since it cannot match a slash.
    server.Put(R"(/v1/directory/([^/]+)/day-keys)",
               [&directory, &store, mail_domain](const httplib::Request& request, httplib::Response& response) {
                   const std::string address = request.matches[1];
                   if (auto valid = check_address(address, mail_domain); !valid) {
                       send_error(response, 400, valid.error());
                       return;
                   }
                   auto entry = directory.lookup(address);
                   if (!entry) {
                       send_error(response, 404, kUnknownAddress);
                       return;
                   }
                   // The key comes from the directory's entry and not from the request, so the
                   // upload is checked against what was registered for this address.
                   const std::string signing_key = entry->entry.at("signingPublicKey").get<std::string>();
                   // Read once and used for both the check and the store, so that an upload
                   // running across midnight is not judged by two different days.
                   const std::int64_t day = today();
                   auto checked = check_day_key_upload(request.body, address, signing_key, day);
                   if (auto* refusal = std::get_if<DayKeyRefusal>(&checked)) {
                       send_error(response, status_of(refusal->fault), refusal->text);
                       return;
                   }
                   // Refers into checked, which stays alive until the handler ends. The refusal
                   // was handled above, so the variant must hold the keys here.
                   const auto& keys = std::get<std::vector<DayKey>>(checked);
                   auto uploaded = store.upload(keys, day);
                   if (!uploaded) {
                       send_error(response, 503, kNotStored);
                       return;
                   }
                   // There is no default, and each case sends its own response and returns. A new
                   // decision needs a case here, or the handler would end without setting an
                   // answer.
                   switch (uploaded->decision) {
                       case DayKeyUpload::stored: send_json(response, 200, {{"stored", keys.size()}}); return;
                       case DayKeyUpload::generation_refused:
                           // Named, so that a restoring device can take the one after it.
                           send_json(response, 409,
                                     {{"error", "generation must be the address's highest generation or the one after it"},
                                      {"highest", uploaded->highest}});
                           return;
                       case DayKeyUpload::day_taken:
                           send_error(response, 409, "a day is already published with another key at this generation");
                           return;
                   }
               });

    server.Get(R"(/v1/directory/([^/]+)/day-keys/([^/]+))",
               [&store, mail_domain](const httplib::Request& request, httplib::Response& response) {
                   const std::string address = request.matches[1];
                   if (auto valid = check_address(address, mail_domain); !valid) {
                       send_error(response, 400, valid.error());
                       return;
                   }
                   const auto day = parse_day(std::string(request.matches[2]));
                   if (!day) {
                       send_error(response, 400, "day must be a real date written YYYY-MM-DD");
                       return;
                   }
                   // A day long past is never answered, even before the forgetter has deleted it.
                   if (*day < today() - kDaysKeptPast) {
                       // Same status and text as for a day without a key, so the answer does not
                       // tell whether a row is still stored. The day exactly kDaysKeptPast before
                       // today is still looked up.
                       send_error(response, 404, "no day key for this address and day");
                       return;
                   }
                   // The result has two layers: a failed read gives 503, which a client may retry,
                   // while a successful read that found nothing gives 404. Only after both checks
                   // is the double dereference below valid.
                   auto found = store.find(address, *day);
                   if (!found) {
                       send_error(response, 503, "day keys cannot be read now; try again");
                       return;
                   }
                   if (!*found) {
                       send_error(response, 404, "no day key for this address and day");
                       return;
                   }
                   response.status = 200;
                   response.set_content(day_key_json(**found).dump(), "application/json");
               });
}

}  // namespace hushbox::services
