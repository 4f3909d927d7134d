#pragma once
// The directory's side of tlog-witness §add-checkpoint: one request to one witness, bounded in
// time and size, and what its answer means.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <httplib.h>

#include "services/common/bytes.hpp"
#include "services/directory/core/witness_policy.hpp"

namespace hushbox::services {

struct WitnessAnswer {
    enum class Kind {
        cosigned,     // 200: the signature lines it sent, still to be checked
        conflict,     // 409 text/x.tlog.size: the size it last cosigned
        refused,      // any other answer: the status and the start of the body
        unreachable,  // no answer in time, or one too long
    } kind;
    std::vector<std::string> lines;  // with cosigned, without their newlines
    std::uint64_t size = 0;          // with conflict
    std::string detail;              // with refused and unreachable, for the log
};

class WitnessClient {
public:
    explicit WitnessClient(const Witness& witness);

    // Submits the checkpoint note with the consistency proof from old_size (empty when
    // old_size is 0 or the checkpoint's own size).
    WitnessAnswer add_checkpoint(std::uint64_t old_size, const std::vector<Digest>& proof, const std::string& note);
    // Ends a request in flight from another thread; it answers unreachable.
    void stop() { client_->stop(); }

private:
    std::string path_;  // the URL's path with "/add-checkpoint"
    std::unique_ptr<httplib::Client> client_;
};

// The request body: "old N", one Base64 hash a line, an empty line, then the note.
std::string add_checkpoint_body(std::uint64_t old_size, const std::vector<Digest>& proof, const std::string& note);

}  // namespace hushbox::services
