/*
 * Sends one checkpoint to a witness over HTTP and sorts whatever comes back into the four kinds of
 * WitnessAnswer. The constructor splits the URL once and keeps a client for reuse; add_checkpoint
 * then builds the body, gathers the answer under a size and time limit, and reads it by status.
 * Signature lines are only cut apart here, not verified.
 */
#include "services/directory/witnessing/witness_client.hpp"

#include <charconv>
#include <chrono>

namespace hushbox::services {
namespace {

// A witness answers with a few signature lines; anything much longer is no cosignature.
constexpr std::size_t kMaxAnswerBytes = 16 * 1024;
constexpr std::size_t kMaxLines = 16;
constexpr time_t kConnectSeconds = 5;
constexpr time_t kReadSeconds = 10;
// However slowly a witness sends its answer, the request gives up after this.
constexpr std::chrono::seconds kRequestLimit{15};

// "http://host:port/path" → ("http://host:port", "/path").
std::pair<std::string, std::string> split_url(const std::string& url) {
    // The search for the path starts after "://", or the scheme's own slashes would be taken for
    // it.
    const auto host_start = url.find("://") + 3;
    const auto path_start = url.find('/', host_start);
    if (path_start == std::string::npos) return {url, ""};
    return {url.substr(0, path_start), url.substr(path_start)};
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    // The largest 64-bit value has 20 digits; a 20-digit number above it passes here but
    // from_chars reports it out of range. "0" is accepted, "07" is not.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (failure != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

WitnessAnswer refused(int status, const std::string& body) {
    std::string detail = "status " + std::to_string(status);
    if (!body.empty()) detail += ": " + body.substr(0, 200);
    return {WitnessAnswer::Kind::refused, {}, 0, detail};
}

}  // namespace

// With old size 0 and no proof, the body is "old 0", an empty line, then the note.
std::string add_checkpoint_body(std::uint64_t old_size, const std::vector<Digest>& proof, const std::string& note) {
    std::string body = "old " + std::to_string(old_size) + "\n";
    for (const Digest& hash : proof) body += to_base64(as_view(hash)) + "\n";
    return body + "\n" + note;
}

WitnessClient::WitnessClient(const Witness& witness) {
    auto [origin, path] = split_url(witness.url);
    path_ = path + "/add-checkpoint";
    client_ = std::make_unique<httplib::Client>(origin);
    client_->set_connection_timeout(kConnectSeconds);
    client_->set_read_timeout(kReadSeconds);
    client_->set_write_timeout(kReadSeconds);
    client_->set_keep_alive(true);
    // The request's head and body leave in separate writes; with Nagle's algorithm the body
    // would wait for the witness's delayed ACK of the head, 40 ms a round.
    client_->set_tcp_nodelay(true);
    client_->enable_server_certificate_verification(true);
}

WitnessAnswer WitnessClient::add_checkpoint(std::uint64_t old_size, const std::vector<Digest>& proof,
                                            const std::string& note) {
    httplib::Request request;
    request.method = "POST";
    request.path = path_;
    request.body = add_checkpoint_body(old_size, proof, note);
    request.set_header("Content-Type", "text/plain; charset=utf-8");
    std::string answer;
    bool too_long = false;
    const auto deadline = std::chrono::steady_clock::now() + kRequestLimit;
    request.content_receiver = [&](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
        // The read timeout covers one wait for data, so a slow trickle would never reach it; the
        // deadline is checked as each piece arrives. Returning false aborts the request.
        if (answer.size() + length > kMaxAnswerBytes || std::chrono::steady_clock::now() > deadline) {
            too_long = true;
            return false;
        }
        answer.append(data, length);
        return true;
    };
    auto result = client_->send(request);
    // An abort by the receiver also makes the result an error, so this flag is tested first to
    // report the real reason.
    if (too_long) return {WitnessAnswer::Kind::unreachable, {}, 0, "the answer is too long or too slow"};
    if (!result) return {WitnessAnswer::Kind::unreachable, {}, 0, httplib::to_string(result.error())};
    const int status = result->status;
    if (status == 409 && result->get_header_value("Content-Type") == "text/x.tlog.size") {
        // The body must be a decimal number and one newline: "1234\n" gives 1234, while "1234"
        // counts as refused.
        if (!answer.ends_with('\n')) return refused(status, answer);
        auto size = decimal(std::string_view(answer).substr(0, answer.size() - 1));
        if (!size) return refused(status, answer);
        return {WitnessAnswer::Kind::conflict, {}, *size, {}};
    }
    if (status != 200) return refused(status, answer);
    WitnessAnswer cosigned{WitnessAnswer::Kind::cosigned, {}, 0, {}};
    std::size_t start = 0;
    // Lines past the sixteenth are ignored. An empty 200 answer still returns cosigned, with no
    // lines.
    while (start < answer.size() && cosigned.lines.size() < kMaxLines) {
        const auto end = answer.find('\n', start);
        if (end == std::string::npos) break;  // tlog-witness: every line ends in a newline
        cosigned.lines.push_back(answer.substr(start, end - start));
        start = end + 1;
    }
    return cosigned;
}

}  // namespace hushbox::services
