#pragma once
// The HTTP(S) host both services run in: limits, JSON error bodies, readiness signal
// and a clean stop on SIGTERM or SIGINT.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "services/common/command_line.hpp"

namespace hushbox::services {

struct TlsFiles {
    std::string certificate;
    std::string private_key;
};

struct ServerOptions {
    std::string host;
    int port = 0;  // 0 picks a free port; the chosen one is announced
    std::size_t threads = 0;  // requests handled at once
    std::size_t max_body_bytes = 0;
    std::string ready_file;  // empty: announce on standard output only
    std::optional<TlsFiles> tls;
    bool public_cors = false;  // "Access-Control-Allow-Origin: *" and preflight answers
    // "Cache-Control: no-store" on every answer, refusals included: a web view must never show
    // a stored answer about a log that has grown since.
    bool no_store = false;
    // A request (head and body) must arrive whole this soon after its first byte, and a TLS
    // handshake this soon after the connection opens; slower clients are cut.
    std::chrono::milliseconds request_deadline{5000};
};

// The options every service shares, read from its command line.
Result<ServerOptions> server_options(const CommandLine& line, std::size_t max_body_bytes);
std::set<std::string> server_option_names();  // host, port, threads, ready-file

// Call first in main, before any thread starts: ignores SIGPIPE and blocks the stop signals so
// that only the waiter of run() sees them.
void prepare_signals();

void send_json(httplib::Response& response, int status, const nlohmann::json& body);
void send_error(httplib::Response& response, int status, const std::string& text);
// Replaces the answer's Cache-Control (no_store's included) for a route whose answer never
// changes, such as a full tile of an append-only log.
void set_cache_control(httplib::Response& response, const std::string& value);
// The request body as a JSON object, or an error text for a 400 answer.
Result<nlohmann::json> json_object_body(const httplib::Request& request);

class HttpService {
public:
    static Result<std::unique_ptr<HttpService>> create(const ServerOptions& options);
    ~HttpService();

    httplib::Server& routes() { return *server_; }
    // Binds, announces "listening on HOST:PORT" (and writes PORT to the ready file),
    // then serves until a stop signal arrives and every request in progress is answered.
    Result<void> run() { return run_together({this}); }
    // The same for several listeners of one process: each is announced on standard output,
    // the first one's ready file lists every port in this order, one a line, and one stop
    // signal ends them all.
    static Result<void> run_together(const std::vector<HttpService*>& services);

private:
    explicit HttpService(ServerOptions options) : options_(std::move(options)) {}
    Result<int> bind();
    ServerOptions options_;
    std::unique_ptr<httplib::Server> server_;
};

}  // namespace hushbox::services
