#include "services/relay/relay_routes.hpp"

#include <cstdio>

#include "services/common/bytes.hpp"
#include "services/common/http_service.hpp"
#include "services/relay/delivery_request.hpp"
#include "services/relay/frame.hpp"

namespace hushbox::services {

void add_relay_routes(httplib::Server& server, MailboxStore& store, RateLimiter& limiter, std::size_t max_blob_bytes) {
    server.Post("/v1/relay/deliver", [&store, &limiter, max_blob_bytes](const httplib::Request& request,
                                                                        httplib::Response& response) {
        auto checked = check_delivery(request.body, max_blob_bytes);
        if (auto* refusal = std::get_if<DeliveryRefusal>(&checked)) {
            send_error(response, refusal->status, refusal->text);
            return;
        }
        auto& delivery = std::get<Delivery>(checked);
        if (!limiter.allow(delivery.token)) {
            send_error(response, 429, "too many deliveries to this mailbox; try again later");
            return;
        }
        auto stored = store.store(delivery.token, delivery.blob, frame_size(delivery.blob.size(), max_blob_bytes));
        if (!stored) {
            std::fprintf(stderr, "relay: a delivery was not written: %s\n", stored.error().c_str());
            send_error(response, 503, "delivery was not stored; try again");
            return;
        }
        switch (*stored) {
            case StoreOutcome::stored: send_json(response, 200, {{"delivered", true}}); return;
            case StoreOutcome::mailbox_full: send_error(response, 507, "mailbox is full"); return;
            case StoreOutcome::store_full: send_error(response, 507, "relay storage is full"); return;
        }
    });

    server.Get(R"(/v1/relay/poll/([^/]+))", [&store, max_blob_bytes](const httplib::Request& request,
                                                                       httplib::Response& response) {
        const std::string token = request.matches[1];
        if (!is_mailbox_token(token)) {
            send_error(response, 400, "token must be 64 lower-case hexadecimal digits");
            return;
        }
        auto payloads = store.payloads(token);
        if (!payloads) {
            std::fprintf(stderr, "relay: a poll could not be read: %s\n", payloads.error().c_str());
            send_error(response, 503, "mailbox could not be read; try again");
            return;
        }
        nlohmann::json blobs = nlohmann::json::array();
        for (const std::string& payload : *payloads) blobs.push_back(to_base64(frame(payload, max_blob_bytes)));
        send_json(response, 200, {{"blobs", std::move(blobs)}});
    });
}

}  // namespace hushbox::services
