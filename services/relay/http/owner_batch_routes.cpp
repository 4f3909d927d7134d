/*
 * Serves one owner request that names many mailboxes. The body is checked as a whole first, and a
 * refusal at that level ends the request; otherwise each entry holds either its own refusal or the
 * work to do. Polls draw on a single share of the page budget, and deletions go to the store in
 * one call. Results are matched to entries by position, so the entries must keep their order until
 * the answer is written.
 */
#include "services/relay/http/owner_batch_routes.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/common/answer_hold.hpp"
#include "services/common/http_service.hpp"
#include "services/relay/core/frame.hpp"
#include "services/relay/core/owner_proof.hpp"
#include "services/relay/http/owner_answers.hpp"
#include "services/relay/http/relay_routes.hpp"

namespace hushbox::services {
namespace {

using PollEntries = std::vector<BatchEntry<OwnerPoll>>;
using DeletionEntries = std::vector<BatchEntry<MailboxDeletion>>;

// {"token":"<token>","error":"<text>"}: one mailbox refused for its own proof.
std::string refused_entry(const std::string& token, const OwnerRefusal& refusal) {
    return nlohmann::json::object({{"token", token}, {"error", refusal.text}}).dump();
}

// Where the mailbox's next page starts: after the last row given, its own `after` again when it
// got no room, or nowhere once it is read to the end.
std::optional<std::string> next_of(const MailboxPage& page, const OwnerPoll& poll) {
    if (!page.next) return std::nullopt;
    // With rows left but no payload given, the owner's own cursor is repeated so that no row is
    // skipped. After "40" with no room the answer is "40"; after rows up to 57 were given it is
    // "57".
    return page.payloads.empty() ? poll.after_text : std::to_string(*page.next);
}

// {"mailboxes":[{"token","blobs","next"} | {"token","error"},…]} in request order.
std::string batch_poll_answer(const PollEntries& entries, std::vector<MailboxPage>& pages,
                              std::size_t max_blob_bytes) {
    std::size_t length = 32;
    // `pages` must be as long as `entries`; a refused entry has an empty page there. This is only
    // a reservation, so a longer refusal text makes the string grow and is not cut.
    for (std::size_t i = 0; i < entries.size(); ++i) length += entries[i].token.size() + 128 + page_json_bytes(pages[i], max_blob_bytes);
    std::string answer;
    answer.reserve(length);
    answer += "{\"mailboxes\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) answer += ',';
        if (const auto* refusal = std::get_if<OwnerRefusal>(&entries[i].checked)) {
            answer += refused_entry(entries[i].token, *refusal);
            continue;
        }
        // The token is appended without JSON escaping, so this relies on the check letting through
        // only tokens that need none.
        answer += "{\"token\":\"" + entries[i].token + "\",";
        // `next_of` looks at the payloads and is evaluated before `append_page` starts to empty
        // them.
        append_page(answer, pages[i], max_blob_bytes, next_of(pages[i], std::get<OwnerPoll>(entries[i].checked)));
        answer += '}';
    }
    answer += "]}";
    return answer;
}

void answer_poll_batch(const httplib::Request& request, httplib::Response& response, MailboxStore& store,
                       RelayKeys& keys, std::size_t max_blob_bytes, PageBudget& pages_in_flight) {
    auto checked = check_owner_poll_batch(request.body, keys);
    if (auto* refusal = std::get_if<OwnerRefusal>(&checked)) {
        send_owner_refusal(response, *refusal);
        return;
    }
    const auto& entries = std::get<PollEntries>(checked);
    // Taken before the first read, so that memory is accounted for before it is used. Without a
    // share the whole batch is refused.
    auto share = pages_in_flight.take(kPollPageFrameBytes, kSmallestFrame);
    if (!share) {
        send_error(response, 503, "relay is busy sending mailboxes; try again");
        return;
    }
    // One page per entry, refused ones included, so that index i means the same mailbox in both
    // lists.
    std::vector<MailboxPage> pages(entries.size());
    std::uint64_t frame_bytes = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto* poll = std::get_if<OwnerPoll>(&entries[i].checked);
        if (poll == nullptr) continue;
        // The first frame may exceed the grant, and the `min` keeps the unsigned subtraction from
        // wrapping. With 4194304 granted and a first frame of 5000000, the room is 0.
        const std::uint64_t room = share->granted() - std::min(share->granted(), frame_bytes);
        // Empty mailboxes leave `frame_bytes` at 0, so the exemption for the first frame passes on
        // to the first mailbox that has one.
        auto page = store.page(poll->token, poll->after, room,
                               frame_bytes == 0 ? FirstFrame::always : FirstFrame::only_within_page);
        if (!page) {
            std::fprintf(stderr, "relay: a poll could not be read: %s\n", page.error().c_str());
            send_error(response, 503, "mailbox could not be read; try again");
            return;
        }
        for (const std::string& payload : page->payloads) frame_bytes += frame_size(payload.size(), max_blob_bytes);
        pages[i] = std::move(*page);
    }
    // The share now counts what was read: less than the grant, or more if the first frame alone
    // was larger.
    share->settle(frame_bytes);
    response.status = 200;
    // Moved in rather than copied as set_content would: a page's answer is megabytes.
    response.body = batch_poll_answer(entries, pages, max_blob_bytes);
    response.set_header("Content-Type", "application/json");
    // The body is sent after this handler returns, so the share has to live on until then.
    hold_until_answer_sent(std::move(share));
}

void answer_delete_batch(const httplib::Request& request, httplib::Response& response, MailboxStore& store,
                         RelayKeys& keys) {
    auto checked = check_owner_deletion_batch(request.body, keys);
    if (auto* refusal = std::get_if<OwnerRefusal>(&checked)) {
        send_owner_refusal(response, *refusal);
        return;
    }
    auto& entries = std::get<DeletionEntries>(checked);
    std::vector<MailboxDeletion> deletions;
    for (auto& entry : entries) {
        // Only the deletion is moved out. The entry keeps its token and its variant alternative,
        // which the answer loop below still reads.
        if (auto* deletion = std::get_if<MailboxDeletion>(&entry.checked)) deletions.push_back(std::move(*deletion));
    }
    auto deleted = store.remove(deletions);
    if (!deleted) {
        std::fprintf(stderr, "relay: a deletion was not written: %s\n", deleted.error().c_str());
        send_error(response, 503, "deletion was not stored; try again");
        return;
    }
    auto mailboxes = nlohmann::json::array();
    // Advances only past entries that were not refused. For accepted, refused, accepted, the store
    // returns two counts: the first goes to entry 0, the second to entry 2.
    std::size_t next_count = 0;
    for (const auto& entry : entries) {
        if (const auto* refusal = std::get_if<OwnerRefusal>(&entry.checked)) {
            mailboxes.push_back({{"token", entry.token}, {"error", refusal->text}});
        } else {
            mailboxes.push_back({{"token", entry.token}, {"deleted", (*deleted)[next_count++]}});
        }
    }
    send_json(response, 200, {{"mailboxes", std::move(mailboxes)}});
}

}  // namespace

// `store` and `keys` are captured by reference and must outlive the server's handlers; the budget
// is kept alive by the captured pointer.
void add_owner_batch_routes(httplib::Server& server, MailboxStore& store, RelayKeys& keys, std::size_t max_blob_bytes,
                            std::shared_ptr<PageBudget> pages_in_flight) {
    server.Post("/v1/relay/poll-batch", [&store, &keys, max_blob_bytes, pages_in_flight](
                                            const httplib::Request& request, httplib::Response& response) {
        answer_poll_batch(request, response, store, keys, max_blob_bytes, *pages_in_flight);
    });
    server.Post("/v1/relay/delete-batch", [&store, &keys](const httplib::Request& request, httplib::Response& response) {
        answer_delete_batch(request, response, store, keys);
    });
}

}  // namespace hushbox::services
