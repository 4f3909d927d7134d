/*
 * Maps the two routes onto the witness and its store. A posted checkpoint goes to the witness as
 * raw body text, and its outcome becomes a status code and body in one switch. The evidence route
 * reads the store directly, without going through the witness.
 */
#include "services/witness/http/witness_routes.hpp"

#include "services/common/http_service.hpp"

namespace hushbox::services {
namespace {

void answer(httplib::Response& response, const AddOutcome& outcome) {
    switch (outcome.status) {
        case AddStatus::cosigned:
            // No status is set, which leaves the library's default of 200.
            response.set_content(outcome.body, "text/plain; charset=utf-8");
            return;
        case AddStatus::malformed: send_error(response, 400, outcome.body); return;
        case AddStatus::not_signed_by_log: send_error(response, 403, outcome.body); return;
        case AddStatus::unknown_origin: send_error(response, 404, outcome.body); return;
        case AddStatus::size_conflict:
            // tlog-witness §add-checkpoint: the newest cosigned size and a newline.
            response.status = 409;
            response.set_content(std::to_string(outcome.size) + "\n", "text/x.tlog.size");
            return;
        // Sending the same request again would not help with these, so they carry no Retry-After.
        case AddStatus::bad_proof:
        case AddStatus::refused:
        case AddStatus::behind_audit: send_error(response, 422, outcome.body); return;
        // These may pass with time, so the submitter is told when to ask again.
        case AddStatus::catching_up:
        case AddStatus::log_unreadable:
        case AddStatus::store_failed:
            send_error(response, 503, outcome.body);
            response.set_header("Retry-After", std::to_string(kRetryAfterSeconds));
            return;
    }
}

}  // namespace

void add_witness_routes(httplib::Server& server, Witness& witness, WitnessStore& store) {
    // Both handlers hold references, so the witness and the store must outlive the serving of
    // requests.
    server.Post("/add-checkpoint", [&witness](const httplib::Request& request, httplib::Response& response) {
        answer(response, witness.add_checkpoint(request.body));
    });
    server.Get("/evidence", [&store](const httplib::Request&, httplib::Response& response) {
        auto all = store.all_evidence();
        if (!all) {
            send_error(response, 503, all.error());
            return;
        }
        // Starting from an explicit array makes a store without evidence answer an empty list, not
        // null.
        nlohmann::json documents = nlohmann::json::array();
        for (const auto& [origin, evidence] : *all) documents.push_back(evidence_json(origin, evidence));
        send_json(response, 200, {{"evidence", documents}});
    });
}

}  // namespace hushbox::services
