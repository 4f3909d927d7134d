/*
 * Connects the relay's HTTP paths to the mailbox store and the challenge keys. Requests with a
 * body are checked first, and a refusal is answered with its own status before the store is
 * called. Store and key failures are logged with their cause, while the client sees a general 503
 * that invites another try. A poll's page is turned into Base64 frames one payload at a time to
 * limit what is held in memory.
 */
#include "services/relay/relay_routes.hpp"

#include <cstdio>

#include "services/common/bytes.hpp"
#include "services/common/http_service.hpp"
#include "services/relay/delivery_request.hpp"
#include "services/relay/frame.hpp"
#include "services/relay/owner_proof.hpp"

namespace hushbox::services {

// The handlers keep references to `store` and `keys`, so both must live as long as the server can
// still call them.
void add_relay_routes(httplib::Server& server, MailboxStore& store, RelayKeys& keys, std::size_t max_blob_bytes) {
    server.Post("/v1/relay/deliver", [&store, max_blob_bytes](const httplib::Request& request,
                                                              httplib::Response& response) {
        auto checked = check_delivery(request.body, max_blob_bytes);
        if (auto* refusal = std::get_if<DeliveryRefusal>(&checked)) {
            send_error(response, refusal->status, refusal->text);
            return;
        }
        auto& delivery = std::get<Delivery>(checked);
        // The size passed on is that of the frame a poll will hand out, so the space limits count
        // what is sent rather than the bare blob.
        auto stored = store.store(delivery.token, delivery.blob, frame_size(delivery.blob.size(), max_blob_bytes));
        if (!stored) {
            std::fprintf(stderr, "relay: a delivery was not written: %s\n", stored.error().c_str());
            send_error(response, 503, "delivery was not stored; try again");
            return;
        }
        // Refusals for rate or space are results, not errors, and get their own status: 429 may
        // pass with time, 507 means there is no room.
        switch (*stored) {
            case StoreOutcome::stored: send_json(response, 200, {{"delivered", true}}); return;
            case StoreOutcome::rate_limited:
                send_error(response, 429, "too many deliveries to this mailbox; try again later");
                return;
            case StoreOutcome::mailbox_full: send_error(response, 507, "mailbox is full"); return;
            case StoreOutcome::store_full: send_error(response, 507, "relay storage is full"); return;
        }
    });

    server.Get("/v1/relay/challenge", [&keys](const httplib::Request&, httplib::Response& response) {
        // Fetched for each request rather than once at registration, because the key changes with
        // the period.
        auto current = keys.current();
        if (!current) {
            std::fprintf(stderr, "relay: no challenge key: %s\n", current.error().c_str());
            send_error(response, 503, "challenge is not available; try again");
            return;
        }
        send_json(response, 200, {{"relayKey", *current}});
    });

    server.Post("/v1/relay/poll", [&store, &keys, max_blob_bytes](const httplib::Request& request,
                                                                  httplib::Response& response) {
        auto checked = check_owner_poll(request.body, keys);
        if (auto* refusal = std::get_if<OwnerRefusal>(&checked)) {
            send_error(response, refusal->status, refusal->text);
            return;
        }
        const auto& poll = std::get<OwnerPoll>(checked);
        // The limit counts frame bytes, but the first payload comes whatever its size, so a page
        // can exceed it by way of one large blob.
        auto page = store.page(poll.token, poll.after, kPollPageFrameBytes);
        if (!page) {
            std::fprintf(stderr, "relay: a poll could not be read: %s\n", page.error().c_str());
            send_error(response, 503, "mailbox could not be read; try again");
            return;
        }
        nlohmann::json blobs = nlohmann::json::array();
        // Each payload goes once its frame's Base64 is made: one page in memory, not two.
        for (std::string& payload : page->payloads) {
            blobs.push_back(to_base64(frame(payload, max_blob_bytes)));
            // Swapping with an empty temporary releases the buffer at once; `clear` would usually
            // keep its capacity.
            std::string().swap(payload);
        }
        // As text, a row number above 2^53 survives clients that read JSON numbers as doubles:
        // 9007199254740993 would become 9007199254740992. Null tells the owner that nothing
        // remains.
        nlohmann::json next = page->next ? nlohmann::json(std::to_string(*page->next)) : nlohmann::json(nullptr);
        // Both values are moved, since copying `blobs` would hold the whole encoded page twice.
        send_json(response, 200, {{"blobs", std::move(blobs)}, {"next", std::move(next)}});
    });

    server.Post("/v1/relay/delete", [&store, &keys](const httplib::Request& request, httplib::Response& response) {
        auto checked = check_owner_deletion(request.body, keys);
        if (auto* refusal = std::get_if<OwnerRefusal>(&checked)) {
            send_error(response, refusal->status, refusal->text);
            return;
        }
        const auto& deletion = std::get<OwnerDeletion>(checked);
        auto deleted = store.remove(deletion.token, deletion.digests);
        if (!deleted) {
            std::fprintf(stderr, "relay: a deletion was not written: %s\n", deleted.error().c_str());
            send_error(response, 503, "deletion was not stored; try again");
            return;
        }
        // A count of 0 is answered with 200 too, so an owner can repeat a deletion whose answer
        // was lost.
        send_json(response, 200, {{"deleted", *deleted}});
    });
}

}  // namespace hushbox::services
