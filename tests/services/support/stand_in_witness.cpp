/*
 * Plays a tlog witness over loopback HTTP: it takes add-checkpoint requests, checks them and
 * answers with a cosignature line, and it lets tests pick such lines out of a note and verify
 * them. A request passes through parsing, the log's signature, the old size and the consistency
 * proof, in that order, before anything is signed. The last cosigned size and root are shared by
 * the server's threads and the test's thread under one mutex, and a condition variable announces
 * changes of behaviour, size and shutdown. Signing and verifying build message and key ID with the
 * same helpers.
 */
#include "tests/services/support/stand_in_witness.hpp"

#include <charconv>
#include <chrono>

#include "services/common/bytes.hpp"
#include "tests/services/support/directory_fixture.hpp"
#include "tests/services/support/merkle_check.hpp"
#include "tests/services/support/registration_client.hpp"

namespace hushbox::test {
namespace {

const std::string kDash = "\xE2\x80\x94 ";  // an em dash and a space: a note signature line

std::string big_endian(std::uint64_t value) {
    std::string out(8, '\0');
    for (int i = 7; i >= 0; --i, value >>= 8) out[i] = static_cast<char>(value & 0xff);
    return out;
}

// Reads through unsigned char because a signed char of 0x80 or more would be sign-extended and set
// the upper bits of the value.
std::uint64_t from_big_endian(const std::string& bytes) {
    std::uint64_t value = 0;
    for (unsigned char c : bytes) value = (value << 8) | c;
    return value;
}

// Hashing turns a seed text of any length into the 32 bytes an Ed25519 seed needs, and the same
// text gives the same key again.
std::string seed_bytes(const std::string& text) {
    const services::Digest digest = services::sha256(text);
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string cosigned_message(const std::string& body, std::uint64_t time) {
    return "cosignature/v1\ntime " + std::to_string(time) + "\n" + body;
}

// Works on the raw key bytes, not their hex, and returns the first four hash bytes as 8 hex
// digits.
std::string key_id(const std::string& name, const std::string& public_hex) {
    return services::to_hex(services::sha256(name + "\n\x04" + hex_bytes(public_hex))).substr(0, 8);
}

// The whole text must be digits: "12x" stops at the x and is refused, as are a sign, an empty text
// and a value beyond 64 bits. Leading zeros pass.
std::optional<std::uint64_t> decimal(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || failure != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void answer(httplib::Response& response, int status, const std::string& body,
            const std::string& type = "text/plain; charset=utf-8") {
    response.status = status;
    response.set_content(body, type);
}

}  // namespace

// Splits at the first empty line and skips the signature line right after it, so "t\n\nA\nB\n"
// gives just B. A last line without its newline is dropped.
std::vector<std::string> cosignature_lines(const std::string& note) {
    std::vector<std::string> lines;
    const auto signatures = note.find("\n\n");
    if (signatures == std::string::npos) return lines;
    std::size_t start = signatures + 2;
    bool first = true;
    while (start < note.size()) {
        const auto end = note.find('\n', start);
        if (end == std::string::npos) break;
        if (!first) lines.push_back(note.substr(start, end - start));
        first = false;
        start = end + 1;
    }
    return lines;
}

bool cosignature_verifies(const std::string& line, const std::string& note, const std::string& name,
                          const std::string& public_hex) {
    const std::string start = kDash + name + " ";
    if (!line.starts_with(start)) return false;
    auto blob = services::from_base64(line.substr(start.size()));
    // Four bytes of key ID, eight of time and 64 of signature, 76 together; the slices below rely
    // on this length.
    if (!blob || blob->size() != 4 + 8 + 64) return false;
    if (services::to_hex(blob->substr(0, 4)) != key_id(name, public_hex)) return false;
    // The body keeps the first of the two newlines, since the signature covers it.
    const std::string body = note.substr(0, note.find("\n\n") + 1);
    const std::uint64_t time = from_big_endian(blob->substr(4, 8));
    return ed25519_verifies(public_hex, cosigned_message(body, time), services::to_hex(blob->substr(12)));
}

// Here seed_ must be declared before public_hex_, which is derived from it. The route is set and
// the port bound before the thread starts, so option() can name the port as soon as the
// constructor returns.
StandInWitness::StandInWitness(std::string name, const std::string& seed, std::string directory_public_key)
    : name_(std::move(name)),
      seed_(seed_bytes(seed)),
      directory_public_key_(std::move(directory_public_key)),
      public_hex_(signing_public_hex(seed_)) {
    server_.Post("/add-checkpoint",
                 [this](const httplib::Request& request, httplib::Response& response) { add_checkpoint(request, response); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Bound and listening already: connections wait in the backlog until the thread accepts them.
}

StandInWitness::~StandInWitness() {
    {
        std::lock_guard guard(mutex_);
        // Set under the mutex so that a held request can't miss it between testing its condition
        // and going to sleep. Without the wake-up a silent witness's request would stay blocked
        // and the join below could hang.
        stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
}

std::string StandInWitness::option() const {
    return name_ + "=http://127.0.0.1:" + std::to_string(port_) + "=" + public_hex_;
}

void StandInWitness::behave(Behaviour behaviour) {
    {
        std::lock_guard guard(mutex_);
        behaviour_ = behaviour;
    }
    changed_.notify_all();
}

std::uint64_t StandInWitness::cosigned_size() const {
    std::lock_guard guard(mutex_);
    return size_;
}

int StandInWitness::conflicts_answered() const {
    std::lock_guard guard(mutex_);
    return conflicts_;
}

// Returns at once if the size is already reached. Other wake-ups, such as a change of behaviour,
// just test the size again; at the limit the result is that last test.
bool StandInWitness::wait_cosigned(std::uint64_t size, std::chrono::seconds limit) const {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, limit, [&] { return size_ >= size; });
}

// Holds the lock from the end of the silent wait until the new size and root are stored, so
// requests are judged one at a time against a state that can't move under them.
void StandInWitness::add_checkpoint(const httplib::Request& request, httplib::Response& response) {
    std::unique_lock guard(mutex_);
    // A silent witness holds the request until it is told otherwise (or the test ends).
    changed_.wait(guard, [this] { return behaviour_ != Behaviour::silent || stopping_; });
    if (stopping_) return answer(response, 503, "stopping\n");

    // "old N", proof lines, an empty line, then the checkpoint note.
    const std::string& body = request.body;
    const auto blank = body.find("\n\n");
    if (!body.starts_with("old ") || blank == std::string::npos) return answer(response, 400, "malformed\n");
    std::vector<std::string> head_lines;
    // Stops after the newline at blank: in "old 4\nAAAA\n\n" blank is 10, the lines end at 5 and
    // 10, and start becomes 11.
    for (std::size_t start = 0; start <= blank;) {
        const auto end = body.find('\n', start);
        head_lines.push_back(body.substr(start, end - start));
        start = end + 1;
    }
    const auto old_size = decimal(std::string_view(head_lines[0]).substr(4));
    if (!old_size) return answer(response, 400, "malformed old size\n");
    std::vector<Bytes> proof;
    for (std::size_t i = 1; i < head_lines.size(); ++i) {
        auto hash = services::from_base64(head_lines[i]);
        if (!hash || hash->size() != 32) return answer(response, 400, "malformed proof\n");
        proof.push_back(*hash);
    }
    const std::string note = body.substr(blank + 2);
    const auto note_end = note.find("\n\n");
    if (note_end == std::string::npos) return answer(response, 400, "malformed checkpoint\n");
    const std::string checkpoint = note.substr(0, note_end + 1);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < checkpoint.size();) {
        const auto end = checkpoint.find('\n', start);
        lines.push_back(checkpoint.substr(start, end - start));
        start = end + 1;
    }
    // Origin, size and root exactly; a checkpoint with extension lines is refused here.
    if (lines.size() != 3) return answer(response, 400, "malformed checkpoint\n");
    if (lines[0] != kLogOrigin) return answer(response, 404, "unknown log\n");
    const auto size = decimal(lines[1]);
    auto root = services::from_base64(lines[2]);
    if (!size || !root || root->size() != 32) return answer(response, 400, "malformed checkpoint\n");

    // The directory's signature: the first line, by the origin's key name.
    const std::string signature_start = kDash + kLogOrigin + " ";
    const std::string first_line = note.substr(note_end + 2, note.find('\n', note_end + 2) - note_end - 2);
    auto blob = first_line.starts_with(signature_start)
                    ? services::from_base64(first_line.substr(signature_start.size()))
                    : std::nullopt;
    // 68 bytes are a four-byte key ID and the 64-byte signature, which is checked over the
    // checkpoint with its final newline.
    if (!blob || blob->size() != 68 ||
        !ed25519_verifies(directory_public_key_, checkpoint, services::to_hex(blob->substr(4)))) {
        return answer(response, 403, "no valid signature by the log's key\n");
    }

    if (*old_size > *size) return answer(response, 400, "old size beyond the checkpoint\n");
    // The answer carries the size held here, so the caller can retry from it: holding 5, a request
    // with "old 3" gets 409 and "5".
    if (*old_size != size_) {
        ++conflicts_;
        return answer(response, 409, std::to_string(size_) + "\n", "text/x.tlog.size");
    }
    // From here the old size equals size_. Equal sizes need the same root and an empty proof, and
    // are cosigned again with a new time. From size 0 there is no earlier root to prove against,
    // so no proof is checked.
    if (*old_size == *size) {
        if (size_ > 0 && *root != root_) return answer(response, 409, std::to_string(size_) + "\n", "text/x.tlog.size");
        if (!proof.empty()) return answer(response, 422, "a proof between equal sizes\n");
    } else if (*old_size > 0 && !verify_consistency(*old_size, *size, root_, *root, proof)) {
        return answer(response, 422, "the consistency proof does not verify\n");
    }

    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    // The wrong message names one leaf more, 10 for a checkpoint of 9, while key ID, time and
    // layout stay right, so just the signature check can tell.
    const std::string signed_text = behaviour_ == Behaviour::wrong_signature
                                        ? cosigned_message(lines[0] + "\n" + std::to_string(*size + 1) + "\n" + lines[2] + "\n", now)
                                        : cosigned_message(checkpoint, now);
    const std::string signature = hex_bytes(sign_hex(seed_, signed_text));
    const std::string cosignature = hex_bytes(key_id(name_, public_hex_)) + big_endian(now) + signature;
    // State is stored before the answer is sent, so wait_cosigned may return while the response is
    // still on its way.
    size_ = *size;
    root_ = *root;
    guard.unlock();
    changed_.notify_all();
    answer(response, 200, kDash + name_ + " " + services::to_base64(cosignature) + "\n");
}

}  // namespace hushbox::test
