#include "services/common/http_service.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <type_traits>

#include "services/common/channel.hpp"
#include "services/common/connection_loop.hpp"

namespace hushbox::services {
namespace {

// Connections held at once (each by a thread that mostly waits on its peer); never fewer than
// the workers, so every worker can be busy.
constexpr std::size_t kMinConnections = 256;

// The library's own connection handling gives each connection a worker for as long as its
// client keeps sending, one byte at a time if it likes; here a connection's thread receives
// each request whole under a deadline and only then takes one of `threads` workers for it.
// The library also listens with a backlog of 5, which would make a burst of clients wait for
// SYN retries; listening again on the bound socket widens the queue.
template <class Base>
class GuardedServer final : public Base {
public:
    using Base::Base;
    void guard(const ConnectionRules& rules, std::size_t workers) {
        rules_ = rules;
        workers_ = std::make_unique<std::counting_semaphore<>>(static_cast<std::ptrdiff_t>(workers));
    }
    void widen_backlog() { ::listen(this->svr_sock_, SOMAXCONN); }

private:
    bool process_and_close_socket(socket_t socket) override {
        std::unique_ptr<Channel> channel;
        if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) {
            channel = tls_channel(socket, this->ssl_context(), Clock::now() + rules_.request_deadline);
        } else {
            channel = plain_channel(socket);
        }
        if (!channel) return false;
        serve_connection(
            *channel, rules_, *workers_, [this] { return this->svr_sock_ != INVALID_SOCKET; },
            [this](httplib::Stream& stream, bool close_connection, bool& connection_closed) {
                return this->process_request(stream, close_connection, connection_closed, nullptr);
            });
        return true;
    }

    ConnectionRules rules_{};
    std::unique_ptr<std::counting_semaphore<>> workers_;
};

using PlainServer = GuardedServer<httplib::Server>;
using TlsServer = GuardedServer<httplib::SSLServer>;

std::string status_text(int status) {
    switch (status) {
        case 400: return "bad request";
        case 404: return "not found";
        case 405: return "method not allowed";
        case 413: return "request body too large";
        case 414: return "request line too long";
        case 431: return "request header fields too large";
        default: return status >= 500 ? "internal error" : "request refused";
    }
}

Result<void> write_ready_file(const std::string& ready_file, const std::vector<int>& ports) {
    const std::filesystem::path target(ready_file);
    const std::filesystem::path partial = target.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        for (int port : ports) out << port << "\n";
        if (!out.flush()) return error("ready file write failed: " + partial.string());
    }
    std::error_code failure;
    std::filesystem::rename(partial, target, failure);
    if (failure) return error("ready file write failed: " + failure.message());
    return {};
}

}  // namespace

std::set<std::string> server_option_names() { return {"host", "port", "threads", "ready-file"}; }

Result<ServerOptions> server_options(const CommandLine& line, std::size_t max_body_bytes) {
    ServerOptions options;
    options.host = line.text_or("host", "127.0.0.1");
    auto port = line.number_or("port", 0, 0, 65535);
    if (!port) return error(port.error());
    options.port = static_cast<int>(*port);
    auto threads = line.number_or("threads", 16, 1, 512);
    if (!threads) return error(threads.error());
    options.threads = *threads;
    options.ready_file = line.text_or("ready-file", "");
    options.max_body_bytes = max_body_bytes;
    return options;
}

void prepare_signals() {
    // A client that goes away mid-answer must cost only its own connection.
    signal(SIGPIPE, SIG_IGN);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void send_json(httplib::Response& response, int status, const nlohmann::json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& response, int status, const std::string& text) {
    send_json(response, status, {{"error", text}});
}

void set_cache_control(httplib::Response& response, const std::string& value) {
    response.headers.erase("Cache-Control");
    response.set_header("Cache-Control", value);
}

Result<nlohmann::json> json_object_body(const httplib::Request& request) {
    auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return error("body is not JSON");
    if (!body.is_object()) return error("body is not a JSON object");
    return body;
}

Result<std::unique_ptr<HttpService>> HttpService::create(const ServerOptions& options) {
    std::unique_ptr<HttpService> service(new HttpService(options));
    if (options.tls) {
        auto server = std::make_unique<TlsServer>(options.tls->certificate.c_str(), options.tls->private_key.c_str());
        if (!server->is_valid()) return error("tls setup failed: cannot load " + options.tls->certificate + " and its key");
        service->server_ = std::move(server);
    } else {
        service->server_ = std::make_unique<PlainServer>();
    }
    const ConnectionRules rules{options.request_deadline, std::chrono::seconds(5), std::chrono::seconds(5), 100,
                                options.max_body_bytes};
    if (options.tls) {
        static_cast<TlsServer&>(*service->server_).guard(rules, options.threads);
    } else {
        static_cast<PlainServer&>(*service->server_).guard(rules, options.threads);
    }
    httplib::Server& server = *service->server_;
    const std::size_t connections = std::max(kMinConnections, options.threads);
    server.new_task_queue = [connections] { return new httplib::ThreadPool(connections); };
    server.set_payload_max_length(options.max_body_bytes);
    // Answers go out whole at once; without this, kept-alive clients wait on delayed ACKs.
    server.set_tcp_nodelay(true);
    // The library's default also sets SO_REUSEPORT, which would let a second instance bind the same
    // port and serve from the same data beside the first; a port in use must be an error.
    server.set_socket_options([](int socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        send_error(response, 500, "internal error");
    });
    // Statuses the library produces itself (unknown route, body too large, bad request line)
    // carry a JSON body like every other refusal.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
            if (response.body.empty()) send_error(response, response.status, status_text(response.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    httplib::Headers every_answer;
    if (options.public_cors) every_answer.emplace("Access-Control-Allow-Origin", "*");
    if (options.no_store) every_answer.emplace("Cache-Control", "no-store");
    server.set_default_headers(std::move(every_answer));
    if (options.public_cors) {
        server.Options(R"(/.*)", [](const httplib::Request&, httplib::Response& response) {
            response.status = 204;
            response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
            response.set_header("Access-Control-Allow-Headers", "Content-Type");
            response.set_header("Access-Control-Max-Age", "600");
        });
    }
    return service;
}

HttpService::~HttpService() = default;

Result<int> HttpService::bind() {
    httplib::Server& server = *server_;
    int port = options_.port;
    if (port == 0) {
        port = server.bind_to_any_port(options_.host);
        if (port < 0) return error("bind failed: no free port on " + options_.host);
    } else if (!server.bind_to_port(options_.host, port)) {
        return error("bind failed: " + options_.host + ":" + std::to_string(port));
    }
    if (options_.tls) {
        static_cast<TlsServer&>(server).widen_backlog();
    } else {
        static_cast<PlainServer&>(server).widen_backlog();
    }
    return port;
}

Result<void> HttpService::run_together(const std::vector<HttpService*>& services) {
    std::vector<int> ports;
    for (HttpService* service : services) {
        auto port = service->bind();
        if (!port) return error(port.error());
        ports.push_back(*port);
    }
    const std::string& ready_file = services.front()->options_.ready_file;
    if (!ready_file.empty()) {
        if (auto written = write_ready_file(ready_file, ports); !written) return written;
    }
    for (std::size_t i = 0; i < services.size(); ++i) {
        std::printf("listening on %s:%d\n", services[i]->options_.host.c_str(), ports[i]);
    }
    std::fflush(stdout);

    std::atomic<bool> stop_requested = false;
    const auto ended = std::make_unique<std::atomic<bool>[]>(services.size());
    std::thread stopper([&services, &stop_requested, &ended] {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        int received = 0;
        sigwait(&signals, &received);
        stop_requested = true;
        // A stop before a loop has started would be lost, so each loop is waited for first.
        for (std::size_t i = 0; i < services.size(); ++i) {
            while (!services[i]->server_->is_running() && !ended[i]) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            services[i]->server_->stop();
        }
    });
    auto serve = [&services, &stop_requested, &ended](std::size_t i) {
        services[i]->server_->listen_after_bind();
        ended[i] = true;
        // A loop that ended on its own (not by a signal) stops the others too and lets the
        // waiter be joined.
        if (!stop_requested) kill(getpid(), SIGTERM);
    };
    std::vector<std::thread> others;
    for (std::size_t i = 1; i < services.size(); ++i) others.emplace_back(serve, i);
    serve(0);
    for (auto& other : others) other.join();
    stopper.join();
    if (!ready_file.empty()) std::filesystem::remove(ready_file);
    return {};
}

}  // namespace hushbox::services
