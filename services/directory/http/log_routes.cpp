#include "services/directory/http/log_routes.hpp"

#include "services/common/http_service.hpp"
#include "services/directory/core/tile_address.hpp"

namespace hushbox::services {
namespace {

// A full tile never changes once the log has grown over it. A partial tile and the checkpoint
// keep the no-store of every other answer: both are replaced as the log grows.
const std::string kImmutable = "public, max-age=31536000, immutable";

}  // namespace

void add_log_routes(httplib::Server& server, const Directory& directory, CheckpointSigner& checkpoints) {
    server.Get("/v1/directory/log/checkpoint",
               [&directory, &checkpoints](const httplib::Request&, httplib::Response& response) {
                   const CosignedHead head = directory.witnessed_head();
                   response.set_content(checkpoints.note(head.signed_head.head, head.cosignatures),
                                        "text/plain; charset=utf-8");
               });

    server.Get(R"(/v1/directory/log/tile/(.*))", [&directory](const httplib::Request& request, httplib::Response& response) {
        const auto address = parse_tile_path(request.matches[1].str());
        if (!address) {
            send_error(response, 400, "tile path is malformed");
            return;
        }
        auto tile = directory.tile(*address);
        if (!tile) {
            send_error(response, 404, "tile is beyond the published tree");
            return;
        }
        response.set_content(std::move(*tile), "application/octet-stream");
        if (address->full()) set_cache_control(response, kImmutable);
    });
}

}  // namespace hushbox::services
