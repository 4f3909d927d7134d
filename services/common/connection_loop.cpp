#include "services/common/connection_loop.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "services/common/answer_hold.hpp"
#include "services/common/request_framing.hpp"

namespace hushbox::services {
namespace {

// What the handler of this thread's current request holds until its answer is sent.
thread_local std::vector<std::shared_ptr<void>> held_until_sent;
// The workers whose slot this thread's handler holds; none outside a handler.
thread_local std::counting_semaphore<>* handler_workers = nullptr;

// Lets go of what was held for one request's answer, however its turn ends.
class AnswerHolds {
public:
    AnswerHolds() = default;
    ~AnswerHolds() { held_until_sent.clear(); }
    AnswerHolds(const AnswerHolds&) = delete;
    AnswerHolds& operator=(const AnswerHolds&) = delete;
};

// A stop is noticed this soon by connections waiting for their next request.
constexpr std::chrono::milliseconds kStopCheck{100};

void socket_address(int socket, bool remote, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int got = remote ? getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length)
                           : getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (got != 0 || getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, service,
                                sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return;
    }
    ip = host;
    port = std::atoi(service);
}

// The HTTP layer's view of one request: it reads the bytes already received and its answer is
// collected, to be sent once no worker waits on the peer any more.
class ReceivedRequest final : public httplib::Stream {
public:
    ReceivedRequest(int socket, std::string_view received) : socket_(socket), received_(received) {}

    bool is_readable() const override { return offset_ < received_.size(); }
    bool is_writable() const override { return true; }
    ssize_t read(char* buffer, size_t size) override {
        const std::size_t n = std::min(size, received_.size() - offset_);
        std::memcpy(buffer, received_.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* bytes, size_t size) override {
        answer_.append(bytes, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { socket_address(socket_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { socket_address(socket_, false, ip, port); }
    socket_t socket() const override { return socket_; }

    std::size_t consumed() const { return offset_; }
    const std::string& answer() const { return answer_; }

private:
    int socket_;
    std::string_view received_;
    std::size_t offset_ = 0;
    std::string answer_;
};

class WorkerSlot {
public:
    explicit WorkerSlot(std::counting_semaphore<>& workers) : workers_(workers) {
        workers_.acquire();
        handler_workers = &workers_;
    }
    ~WorkerSlot() {
        handler_workers = nullptr;
        workers_.release();
    }
    WorkerSlot(const WorkerSlot&) = delete;
    WorkerSlot& operator=(const WorkerSlot&) = delete;

private:
    std::counting_semaphore<>& workers_;
};

// Waits for the first byte of the next request, giving up when the service stops or the
// connection stays idle too long.
bool next_request_begins(Channel& channel, std::string& received, const ConnectionRules& rules,
                         const std::function<bool()>& accepting) {
    if (!received.empty() || channel.has_buffered()) return true;
    const auto idle_end = Clock::now() + rules.idle_limit;
    char buffer[4096];
    while (accepting() && Clock::now() < idle_end) {
        const Received got = channel.receive(buffer, sizeof buffer, std::min(idle_end, Clock::now() + kStopCheck));
        if (got.kind == Received::Kind::Data) {
            received.append(buffer, got.size);
            return true;
        }
        if (got.kind != Received::Kind::TimedOut) return false;
    }
    return false;
}

}  // namespace

void hold_until_answer_sent(std::shared_ptr<void> held) { held_until_sent.push_back(std::move(held)); }

void wait_without_worker(const std::function<void()>& wait) {
    std::counting_semaphore<>* const workers = handler_workers;
    if (workers == nullptr) {
        wait();
        return;
    }
    workers->release();
    try {
        wait();
    } catch (...) {
        workers->acquire();
        throw;
    }
    workers->acquire();
}

void serve_connection(Channel& channel, const ConnectionRules& rules, std::counting_semaphore<>& workers,
                      const std::function<bool()>& accepting, const RequestHandler& handle) {
    std::string received;  // may already hold the start of the next request
    for (std::size_t left = rules.max_requests; left > 0 && accepting(); --left) {
        if (!next_request_begins(channel, received, rules, accepting)) return;
        const auto deadline = Clock::now() + rules.request_deadline;
        RequestFraming framing = frame_request(received, rules.max_body_bytes);
        bool continue_sent = false;
        while (framing.state == RequestFraming::State::Incomplete) {
            if (framing.expects_continue && !continue_sent) {
                if (!channel.send_all("HTTP/1.1 100 Continue\r\n\r\n", rules.write_stall)) return;
                continue_sent = true;
            }
            char buffer[16384];
            const Received got = channel.receive(buffer, sizeof buffer, deadline);
            if (got.kind == Received::Kind::Closed) {
                // A peer that stopped sending may still read: the HTTP layer answers what came.
                framing = {RequestFraming::State::Unframed, received.size()};
                break;
            }
            if (got.kind != Received::Kind::Data) return;  // the whole-request deadline passed, or the peer failed
            received.append(buffer, got.size);
            framing = frame_request(received, rules.max_body_bytes);
        }

        const AnswerHolds holds;
        ReceivedRequest request(channel.socket(), received);
        bool connection_closed = false;
        bool handled = false;
        {
            WorkerSlot slot(workers);
            handled = handle(request, left == 1, connection_closed);
        }
        if (!request.answer().empty() && !channel.send_all(request.answer(), rules.write_stall)) return;
        received.erase(0, request.consumed());
        if (!handled || connection_closed || framing.state == RequestFraming::State::Unframed) return;
    }
}

}  // namespace hushbox::services
