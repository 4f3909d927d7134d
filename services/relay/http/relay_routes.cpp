/*
 * Handles deliveries, their price, the challenge key and single-mailbox owner requests. A request
 * body is checked first, and mailboxes are read or written only once it has passed. Failures of
 * the store or the keys are logged in detail on stderr, while the client gets a general 503. Polls
 * take a share of a page budget before reading and hold it until the answer is sent; the batch
 * routes registered at the end draw on the same budget.
 */
#include "services/relay/http/relay_routes.hpp"

#include <charconv>
#include <cstdio>

#include "services/common/answer_hold.hpp"
#include "services/common/bytes.hpp"
#include "services/common/http_service.hpp"
#include "services/common/pow.hpp"
#include "services/relay/core/delivery_request.hpp"
#include "services/relay/core/frame.hpp"
#include "services/relay/core/owner_proof.hpp"
#include "services/relay/core/page_budget.hpp"
#include "services/relay/http/owner_answers.hpp"
#include "services/relay/http/owner_batch_routes.hpp"

namespace hushbox::services {
namespace {

// A blob size as the difficulty query gives it: decimal digits for 1 to `max` bytes.
std::optional<std::size_t> blob_size_of(const httplib::Request& request, std::size_t max) {
    // A repeated `size` is refused, so there is no question of which value counts.
    if (request.get_param_value_count("size") != 1) return std::nullopt;
    const std::string text = request.get_param_value("size");
    if (!is_counter_text(text)) return std::nullopt;
    std::size_t size = 0;
    const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), size);
    // `from_chars` reports a number too large for `size_t` as a failure, so it cannot wrap into
    // the range. With a maximum of 262144, "262144" passes while "0" and "262145" do not.
    if (failure != std::errc() || end != text.data() + text.size() || size == 0 || size > max) return std::nullopt;
    return size;
}

// {"blobs":[…],"next":"<row>"|null}
std::string page_answer(MailboxPage& page, std::size_t max_blob_bytes) {
    std::string answer;
    // Reserved in full up front, so that appending megabytes of Base64 does not reallocate and
    // copy the string along the way.
    answer.reserve(page_json_bytes(page, max_blob_bytes));
    answer += '{';
    const auto next = page.next ? std::optional<std::string>(std::to_string(*page.next)) : std::nullopt;
    append_page(answer, page, max_blob_bytes, next);
    answer += '}';
    return answer;
}

}  // namespace

// The handlers copy the size limit and the price, so `rules` may go after this call. `store` and
// `keys` are held by reference and must outlive the handlers.
void add_relay_routes(httplib::Server& server, MailboxStore& store, RelayKeys& keys, const DeliveryRules& rules) {
    const std::size_t max_blob_bytes = rules.max_blob_bytes;
    const DeliveryPrice price = rules.price;
    server.Post("/v1/relay/deliver", [&store, max_blob_bytes, price](const httplib::Request& request,
                                                                     httplib::Response& response) {
        // The price depends on the blob's size, which is known only once the body is parsed, so
        // the check gets a function to call rather than a number. It reads the store's use at that
        // moment.
        auto checked = check_delivery(request.body, max_blob_bytes, [&store, &price](std::size_t blob_bytes) {
            return delivery_bits(price, blob_bytes, store.used_bytes());
        });
        if (auto* refusal = std::get_if<DeliveryRefusal>(&checked)) {
            // The needed bits go along with this refusal, so the sender can redo its work without
            // a separate difficulty request.
            if (refusal->status == 422) {
                send_json(response, 422, {{"error", refusal->text}, {"bits", refusal->needed_bits}});
            } else {
                send_error(response, refusal->status, refusal->text);
            }
            return;
        }
        auto& delivery = std::get<Delivery>(checked);
        // Space is charged by frame size, the same measure that polls count against their page
        // budget, not by the bare blob length.
        auto stored = store.store(delivery.token, delivery.blob, frame_size(delivery.blob.size(), max_blob_bytes));
        if (!stored) {
            std::fprintf(stderr, "relay: a delivery was not written: %s\n", stored.error().c_str());
            send_error(response, 503, "delivery was not stored; try again");
            return;
        }
        // A blob that is already there is answered like a new one, so a sender that lost the first
        // answer can repeat the delivery. A new outcome needs its own case here, or the handler
        // ends without setting an answer.
        switch (*stored) {
            case StoreOutcome::stored:
            case StoreOutcome::already_stored: send_json(response, 200, {{"delivered", true}}); return;
            case StoreOutcome::rate_limited:
                send_error(response, 429, "too many deliveries to this mailbox; try again later");
                return;
            case StoreOutcome::mailbox_full: send_error(response, 507, "mailbox is full"); return;
            case StoreOutcome::store_full: send_error(response, 507, "relay storage is full"); return;
        }
    });

    server.Get("/v1/relay/difficulty", [&store, max_blob_bytes, price](const httplib::Request& request,
                                                                       httplib::Response& response) {
        const auto size = blob_size_of(request, max_blob_bytes);
        if (!size) {
            send_error(response, 400, "size must be a number of bytes from 1 to " + std::to_string(max_blob_bytes));
            return;
        }
        // The same formula as the delivery check uses, but a quote only: if the store's use
        // changes before the delivery arrives, the bits asked for may differ.
        send_json(response, 200, {{"bits", delivery_bits(price, *size, store.used_bytes())}});
    });

    server.Get("/v1/relay/challenge", [&keys](const httplib::Request&, httplib::Response& response) {
        auto current = keys.current();
        if (!current) {
            std::fprintf(stderr, "relay: no challenge key: %s\n", current.error().c_str());
            send_error(response, 503, "challenge is not available; try again");
            return;
        }
        send_json(response, 200, {{"relayKey", *current}});
    });

    // Shared ownership, because the handlers use the budget long after this function has returned.
    auto pages_in_flight = std::make_shared<PageBudget>(kPageBytesInFlight);
    server.Post("/v1/relay/poll", [&store, &keys, max_blob_bytes, pages_in_flight](const httplib::Request& request,
                                                                                   httplib::Response& response) {
        auto checked = check_owner_poll(request.body, keys);
        if (auto* refusal = std::get_if<OwnerRefusal>(&checked)) {
            send_owner_refusal(response, *refusal);
            return;
        }
        const auto& poll = std::get<OwnerPoll>(checked);
        // The grant may be below a full page when other answers are in flight. The page is then
        // shorter, and its `next` leads to the rest.
        auto share = pages_in_flight->take(kPollPageFrameBytes, kSmallestFrame);
        if (!share) {
            send_error(response, 503, "relay is busy sending mailboxes; try again");
            return;
        }
        // The first frame comes even if it is larger than the grant; otherwise the owner could be
        // stuck in front of a large blob, polling from the same row again and again.
        auto page = store.page(poll.token, poll.after, share->granted(), FirstFrame::always);
        if (!page) {
            std::fprintf(stderr, "relay: a poll could not be read: %s\n", page.error().c_str());
            send_error(response, 503, "mailbox could not be read; try again");
            return;
        }
        // Added up before `page_answer` runs, since that empties the payloads whose sizes are
        // needed here.
        std::uint64_t frame_bytes = 0;
        for (const std::string& payload : page->payloads) frame_bytes += frame_size(payload.size(), max_blob_bytes);
        share->settle(frame_bytes);
        response.status = 200;
        // Moved in rather than copied as set_content would: a page's answer is megabytes.
        response.body = page_answer(*page, max_blob_bytes);
        response.set_header("Content-Type", "application/json");
        // Returning from the handler does not mean the body has been sent, so the share is handed
        // over to be released after that.
        hold_until_answer_sent(std::move(share));
    });

    server.Post("/v1/relay/delete", [&store, &keys](const httplib::Request& request, httplib::Response& response) {
        auto checked = check_owner_deletion(request.body, keys);
        if (auto* refusal = std::get_if<OwnerRefusal>(&checked)) {
            send_owner_refusal(response, *refusal);
            return;
        }
        // The store takes a list of deletions; one goes in, so the single count is at the front of
        // the result.
        auto deleted = store.remove({std::move(std::get<MailboxDeletion>(checked))});
        if (!deleted) {
            std::fprintf(stderr, "relay: a deletion was not written: %s\n", deleted.error().c_str());
            send_error(response, 503, "deletion was not stored; try again");
            return;
        }
        send_json(response, 200, {{"deleted", deleted->front()}});
    });

    add_owner_batch_routes(server, store, keys, max_blob_bytes, pages_in_flight);
}

}  // namespace hushbox::services
