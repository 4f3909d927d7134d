#include "services/common/http_service.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace hushbox::services {
namespace {

// The packaged library listens with a backlog of 5; a burst of clients would then wait for
// SYN retries. Listening again on the bound socket widens the queue.
template <class Base>
class WideBacklogServer : public Base {
public:
    using Base::Base;
    void widen_backlog() { ::listen(this->svr_sock_, SOMAXCONN); }
};

using PlainServer = WideBacklogServer<httplib::Server>;
using TlsServer = WideBacklogServer<httplib::SSLServer>;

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

Result<void> announce(const ServerOptions& options, int port) {
    if (!options.ready_file.empty()) {
        const std::filesystem::path target(options.ready_file);
        const std::filesystem::path partial = target.string() + ".partial";
        {
            std::ofstream out(partial, std::ios::trunc);
            out << port << "\n";
            if (!out.flush()) return error("ready file write failed: " + partial.string());
        }
        std::error_code failure;
        std::filesystem::rename(partial, target, failure);
        if (failure) return error("ready file write failed: " + failure.message());
    }
    std::printf("listening on %s:%d\n", options.host.c_str(), port);
    std::fflush(stdout);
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
    httplib::Server& server = *service->server_;
    const std::size_t threads = options.threads;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_payload_max_length(options.max_body_bytes);
    // Answers go out whole at once; without this, kept-alive clients wait on delayed ACKs.
    server.set_tcp_nodelay(true);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(5);
    server.set_keep_alive_max_count(100);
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
    if (options.public_cors) {
        server.set_default_headers({{"Access-Control-Allow-Origin", "*"}});
        server.Options(R"(/.*)", [](const httplib::Request&, httplib::Response& response) {
            response.status = 204;
            response.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            response.set_header("Access-Control-Allow-Headers", "Content-Type");
            response.set_header("Access-Control-Max-Age", "600");
        });
    }
    return service;
}

HttpService::~HttpService() = default;

Result<void> HttpService::run() {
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
    if (auto announced = announce(options_, port); !announced) return announced;

    std::atomic<bool> stop_requested = false;
    std::thread stopper([&server, &stop_requested] {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGINT);
        int received = 0;
        sigwait(&signals, &received);
        stop_requested = true;
        server.stop();
    });
    server.listen_after_bind();
    // The loop ended on its own (not by a signal): wake the waiter so it can be joined.
    if (!stop_requested) kill(getpid(), SIGTERM);
    stopper.join();
    if (!options_.ready_file.empty()) std::filesystem::remove(options_.ready_file);
    return {};
}

}  // namespace hushbox::services
