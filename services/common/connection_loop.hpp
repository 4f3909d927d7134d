#pragma once
// Serves one connection: each request is received whole under a deadline before a worker takes
// it, so clients that trickle bytes cost only their own connection and are cut when it passes.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <semaphore>

#include "services/common/channel.hpp"

namespace hushbox::services {

struct ConnectionRules {
    std::chrono::milliseconds request_deadline;  // the TLS handshake, and each request from its first byte
    std::chrono::milliseconds idle_limit;        // wait for the next request on a kept-alive connection
    std::chrono::milliseconds write_stall;       // an answer's peer taking nothing for this long is dropped
    std::size_t max_requests = 0;                // per connection
    std::size_t max_body_bytes = 0;
};

// The HTTP layer's handling of one request read from `stream`, its answer written back to it.
using RequestHandler = std::function<bool(httplib::Stream& stream, bool close_connection, bool& connection_closed)>;

// `workers` bounds the requests handled at once; `accepting` turns false when the service stops.
void serve_connection(Channel& channel, const ConnectionRules& rules, std::counting_semaphore<>& workers,
                      const std::function<bool()>& accepting, const RequestHandler& handle);

}  // namespace hushbox::services
