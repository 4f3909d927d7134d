#pragma once
// The witness of one log (C2SP tlog-witness §add-checkpoint): it cosigns a checkpoint signed by
// the log's key that is consistent with the newest one it cosigned, once it has audited every
// entry up to the checkpoint's size. A log far ahead of its audit is caught up with in the
// background, so no request replays a whole log.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "services/common/ed25519.hpp"
#include "services/common/signed_note.hpp"
#include "services/witness/core/log_audit.hpp"
#include "services/witness/core/log_source.hpp"
#include "services/witness/core/witness_store.hpp"

namespace hushbox::services {

struct WitnessIdentity {
    std::string name;  // its key name in notes
    Ed25519SigningKey key;
};

struct WitnessedLog {
    AuditedLog log;
    Ed25519PublicKey key;  // the log's checkpoint signing key
};

enum class AddStatus {
    cosigned,           // body: the cosignature line
    malformed,          // body: what is wrong
    unknown_origin,
    not_signed_by_log,
    size_conflict,      // size: the newest cosigned size
    bad_proof,
    refused,            // body: the rule broken, with the address and leaf indexes
    behind_audit,       // body: the audited size a checkpoint must reach
    catching_up,        // the audit runs in the background; ask again later
    log_unreadable,     // body: why the log's tiles could not be audited
    store_failed,       // body: the store's error
};

struct AddOutcome {
    AddStatus status;
    std::string body;
    std::uint64_t size = 0;
};

class Witness {
public:
    using Clock = std::function<std::uint64_t()>;  // POSIX seconds

    // `entries_per_request` bounds the audit one request may do itself.
    Witness(WitnessIdentity identity, WitnessedLog log, WitnessStore& store, LogSource& source,
            std::uint64_t entries_per_request, Clock clock);
    ~Witness();
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;

    AddOutcome add_checkpoint(std::string_view body);

private:
    struct Target {
        CheckpointText checkpoint;
        std::string note;
    };
    AddOutcome audit_and_cosign(const CheckpointText& checkpoint, const SignedNote& note, const LogRecord& record);
    // Moves the cosigned head from `previous` to the checkpoint, then cosigns it.
    AddOutcome cosign(const CheckpointText& checkpoint, const std::string& body, const LogHead& previous);
    // The cosignature of the checkpoint's text (`body`, extension lines included).
    AddOutcome cosignature(const std::string& body);
    // Another instance on the same database moved the log on first.
    AddOutcome cosigned_elsewhere();
    AddOutcome keep(const Evidence& evidence);
    void catch_up_towards(Target target);
    void catch_up_loop();

    const WitnessIdentity identity_;
    const WitnessedLog log_;
    WitnessStore& store_;
    LogSource& source_;
    const std::uint64_t entries_per_request_;
    const Clock clock_;
    // One add-checkpoint (or catch-up result) at a time: the state check and its update are one step.
    std::mutex log_mutex_;

    std::mutex catch_up_mutex_;
    std::condition_variable catch_up_wake_;
    std::optional<Target> catch_up_target_;
    bool catching_up_ = false;
    std::atomic<bool> stopping_{false};
    std::thread catch_up_thread_;
};

}  // namespace hushbox::services
