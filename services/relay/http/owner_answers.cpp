/*
 * Writes owners' answers as JSON: refusals, and pages whose payloads are framed, padded and then
 * base64-encoded.
 */
#include "services/relay/http/owner_answers.hpp"

#include "services/common/bytes.hpp"
#include "services/common/http_service.hpp"
#include "services/relay/core/frame.hpp"

namespace hushbox::services {

void send_owner_refusal(httplib::Response& response, const OwnerRefusal& refusal) {
    if (refusal.key_expired) {
        send_json(response, refusal.status, {{"error", refusal.text}, {"code", "relay-key-expired"}});
    } else {
        send_error(response, refusal.status, refusal.text);
    }
}

std::size_t page_json_bytes(const MailboxPage& page, std::size_t max_blob_bytes) {
    std::size_t length = 32;
    // Base64 turns each started 3 bytes into 4 characters, plus 3 for quotes and comma: a
    // 1024-byte frame counts 342 * 4 + 3 = 1371.
    for (const std::string& payload : page.payloads) length += (frame_size(payload.size(), max_blob_bytes) + 2) / 3 * 4 + 3;
    return length;
}

void append_page(std::string& answer, MailboxPage& page, std::size_t max_blob_bytes,
                 const std::optional<std::string>& next) {
    answer += "\"blobs\":[";
    for (std::size_t i = 0; i < page.payloads.size(); ++i) {
        answer += i == 0 ? "\"" : ",\"";
        answer += to_base64(frame(page.payloads[i], max_blob_bytes));
        answer += '"';
        // Frees each payload once encoded, so the page and its answer are not both held in full;
        // the page is spent afterwards.
        std::string().swap(page.payloads[i]);
    }
    answer += next ? "],\"next\":\"" + *next + "\"" : std::string("],\"next\":null");
}

}  // namespace hushbox::services
