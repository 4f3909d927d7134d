/*
 * Finds where the first HTTP request in a buffer ends, from its headers and, for chunked bodies,
 * by walking the chunks. No state is kept between calls: each reads the buffer from its start.
 * Incomplete means that more bytes are needed, Complete carries the offset just past the request,
 * and Unframed, for input that is malformed or too large, spans the whole buffer.
 */
#include "services/common/request_framing.hpp"

#include <cctype>

namespace hushbox::services {
namespace {

using State = RequestFraming::State;

bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool decimal(std::string_view text, std::size_t& value) {
    // Eighteen digits stay below 10^18, so a 64-bit value cannot overflow.
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
}

// A chunk-size line: hex digits, then nothing or an extension after ';'.
bool chunk_size(std::string_view line, std::size_t& value) {
    std::size_t digits = 0;
    value = 0;
    for (; digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits])); ++digits) {
        // Fifteen hex digits fill 60 bits, so the value cannot overflow 64; leading zeros count
        // towards the fifteen.
        if (digits == 15) return false;
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(line[digits])));
        // Digits sort before letters in ASCII, so one comparison separates them: 1a gives 1 * 16 +
        // 10 = 26.
        value = value * 16 + static_cast<std::size_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (digits == 0) return false;
    const std::string_view rest = trimmed(line.substr(digits));
    return rest.empty() || rest.front() == ';';
}

// The end of a chunked body that starts at `start`: chunks, the last (zero) chunk, trailers, an empty line.
RequestFraming chunked_end(std::string_view received, std::size_t start, std::size_t limit) {
    constexpr std::size_t kMaxLine = 1024;
    // Always at the start of a line. For "3\r\nabc\r\n0\r\n\r\n" with start 0 it goes to 3 past
    // the size line, 8 past the data, 11 past the zero chunk and 13 past the empty line, which is
    // the end.
    std::size_t at = start;
    bool last_chunk_seen = false;
    while (true) {
        // The limit covers the encoded body, with size lines and trailers, not just the data.
        if (at - start > limit) return {State::Unframed, received.size()};
        const std::size_t line_end = received.find("\r\n", at);
        if (line_end == std::string_view::npos) {
            // Without this bound a line that never ends would stay Incomplete for as long as bytes
            // arrive.
            if (received.size() - at > kMaxLine) return {State::Unframed, received.size()};
            return {State::Incomplete};
        }
        const std::string_view line = received.substr(at, line_end - at);
        at = line_end + 2;
        if (last_chunk_seen) {
            if (line.empty()) return {State::Complete, at};
            continue;  // a trailer field
        }
        std::size_t size = 0;
        if (!chunk_size(line, size)) return {State::Unframed, received.size()};
        if (size == 0) {
            last_chunk_seen = true;
            continue;
        }
        // Refused on the size line alone, before waiting for data that would exceed the limit.
        if (size > limit) return {State::Unframed, received.size()};
        // The 2 is the line break after the data, which must have arrived before it can be
        // checked.
        if (received.size() < at + size + 2) return {State::Incomplete};
        if (received.substr(at + size, 2) != "\r\n") return {State::Unframed, received.size()};
        at += size + 2;
    }
}

}  // namespace

RequestFraming frame_request(std::string_view received, std::size_t max_body_bytes) {
    const std::size_t head_end = received.find("\r\n\r\n");
    // The limit includes the four bytes of the blank line. A head that ends beyond it also takes
    // this branch, and is Unframed because the buffer is then longer than the limit.
    if (head_end == std::string_view::npos || head_end + 4 > kMaxRequestHeadBytes) {
        if (received.size() >= kMaxRequestHeadBytes) return {State::Unframed, received.size()};
        return {State::Incomplete};
    }
    const std::size_t body_start = head_end + 4;
    // Keeps the last header's line break, so each line in head ends with one and the searches
    // below always find it.
    const std::string_view head = received.substr(0, head_end + 2);

    int content_lengths = 0;
    std::string_view content_length;
    std::string_view transfer_encoding;
    bool has_transfer_encoding = false;
    bool expects_continue = false;
    std::size_t at = head.find("\r\n") + 2;  // past the request line
    while (at < head.size()) {
        const std::size_t line_end = head.find("\r\n", at);
        const std::string_view line = head.substr(at, line_end - at);
        at = line_end + 2;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (same_text(name, "Content-Length")) {
            ++content_lengths;
            content_length = value;
        } else if (same_text(name, "Transfer-Encoding")) {
            // A second Transfer-Encoding is refused at once; repeated Content-Length headers are
            // counted and refused below, even when their values agree.
            if (has_transfer_encoding) return {State::Unframed, received.size()};
            has_transfer_encoding = true;
            transfer_encoding = value;
        } else if (same_text(name, "Expect")) {
            expects_continue = same_text(value, "100-continue");
        }
    }

    RequestFraming framing;
    if (has_transfer_encoding) {
        if (!same_text(transfer_encoding, "chunked")) return {State::Unframed, received.size()};
        // Leaves room for the chunk framing: a body limit of 1000 allows 6096 encoded bytes.
        framing = chunked_end(received, body_start, 2 * max_body_bytes + 4096);
    } else if (content_lengths == 0) {
        // With neither header there is no body, and the request ends with its head.
        framing = {State::Complete, body_start};
    } else {
        std::size_t length = 0;
        if (content_lengths > 1 || !decimal(content_length, length) || length > max_body_bytes) {
            return {State::Unframed, received.size()};
        }
        // body_start never exceeds the buffer's size, so the subtraction cannot wrap. Bytes beyond
        // the declared length stay outside the request.
        framing = received.size() - body_start >= length ? RequestFraming{State::Complete, body_start + length}
                                                         : RequestFraming{State::Incomplete};
    }
    // Returned without head_complete, even if the head itself was read in full.
    if (framing.state == State::Unframed) return framing;
    framing.head_complete = true;
    // Once the whole body is here, the client is no longer waiting for a 100 response.
    framing.expects_continue = expects_continue && framing.state == State::Incomplete;
    return framing;
}

}  // namespace hushbox::services
