/*
 * Decides on each submitted checkpoint and cosigns those whose entries have been audited. A
 * request passes the checks that need no state, then takes log_mutex_, reads the stored record and
 * compares sizes, roots and proof with it. A short audit runs inside the request; a longer one is
 * left as a target for the background thread, and the submitter is told to ask again. Both paths
 * write through the store, which also detects changes made by another instance on the same
 * database.
 */
#include "services/witness/core/witness.hpp"

#include <cstdio>

#include "services/common/cosignature.hpp"
#include "services/witness/core/add_checkpoint_request.hpp"

namespace hushbox::services {

// The thread starts inside the initializer list and uses the mutexes, the flags and the target at
// once. This works because catch_up_thread_ is the last member declared, so the others are already
// built.
Witness::Witness(WitnessIdentity identity, WitnessedLog log, WitnessStore& store, LogSource& source,
                 std::uint64_t entries_per_request, Clock clock)
    : identity_(std::move(identity)),
      log_(std::move(log)),
      store_(store),
      source_(source),
      entries_per_request_(entries_per_request),
      clock_(std::move(clock)),
      catch_up_thread_([this] { catch_up_loop(); }) {}

Witness::~Witness() {
    {
        // Setting the flag under the mutex keeps the loop from missing the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard guard(catch_up_mutex_);
        stopping_ = true;
    }
    catch_up_wake_.notify_all();
    // The loop uses the members until it returns, so they must not be destroyed before this join.
    // A running audit was handed stopping_ as well.
    catch_up_thread_.join();
}

AddOutcome Witness::add_checkpoint(std::string_view body) {
    const std::optional<AddCheckpointRequest> request = read_add_checkpoint_request(body);
    if (!request) return {AddStatus::malformed, "add-checkpoint body is malformed"};
    const CheckpointText& checkpoint = request->checkpoint;
    if (checkpoint.origin != log_.log.origin) return {AddStatus::unknown_origin, "unknown log origin"};
    if (check_ed25519_note_signature(request->note, log_.log.origin, log_.key) != NoteKeyVerdict::signed_by_key) {
        return {AddStatus::not_signed_by_log, "checkpoint is not signed by the log's key"};
    }
    if (request->old_size > checkpoint.size) return {AddStatus::malformed, "old size is beyond the checkpoint's size"};

    // Held until the answer is ready, an audit within the request included, so the record read
    // below stays current as far as this process goes.
    std::lock_guard one_at_a_time(log_mutex_);
    auto record = store_.log(log_.log.origin);
    if (!record) return {AddStatus::store_failed, record.error()};
    // Evidence blocks checkpoints from the refused size on; smaller ones still go through the
    // checks below.
    if (record->evidence && checkpoint.size >= record->evidence->refused_size) {
        return {AddStatus::refused, record->evidence->text};
    }
    // tlog-witness §add-checkpoint: the old size must be the newest cosigned one, and the same
    // size must come with the same root.
    const LogHead& cosigned = record->cosigned;
    if (request->old_size != cosigned.size || (checkpoint.size == cosigned.size && checkpoint.root != cosigned.root)) {
        return {AddStatus::size_conflict, {}, cosigned.size};
    }
    // The request's old size equals the cosigned size by now, so the proof is checked against the
    // stored root and not against anything the submitter claims.
    if (!consistency_verifies(cosigned.size, checkpoint.size, cosigned.root, checkpoint.root, request->proof)) {
        return {AddStatus::bad_proof, "consistency proof does not verify"};
    }
    return audit_and_cosign(checkpoint, request->note, *record);
}

// Runs with log_mutex_ held and splits on how far the audit has come: beyond the checkpoint,
// exactly at it, or short of it. Only the last case reads entries.
AddOutcome Witness::audit_and_cosign(const CheckpointText& checkpoint, const SignedNote& signed_note,
                                     const LogRecord& record) {
    const std::string note = signed_note.text();
    const TreeEdge& audited = record.audited;
    if (audited.size() > checkpoint.size) {
        // Its root cannot be joined to the audited tree without a proof nobody sent.
        return {AddStatus::behind_audit,
                "this witness has audited the log up to size " + std::to_string(audited.size()) +
                    "; submit a checkpoint of that size or larger"};
    }
    if (audited.size() == checkpoint.size) {
        if (audited.root() == checkpoint.root) return cosign(checkpoint, signed_note.body, record.cosigned);
        // The log signed another root for this size before, over the entries audited.
        return keep(Evidence{AuditRule::root_not_rebuilt,
                             std::string(rule_name(AuditRule::root_not_rebuilt)) + ": the " +
                                 std::to_string(checkpoint.size) + " audited leaves give the root " +
                                 to_base64(as_view(audited.root())) + ", the checkpoint says " +
                                 to_base64(as_view(checkpoint.root)),
                             checkpoint.size, note, {}});
    }
    // The subtraction cannot wrap, as audited sizes at or above the checkpoint's have returned.
    // With a limit of 1024 and 1000 entries audited, size 2024 is audited here and size 2025 in
    // the background.
    bool background = checkpoint.size - audited.size() > entries_per_request_;
    {
        std::lock_guard guard(catch_up_mutex_);
        // While the background thread works or has a target waiting, even a short audit is left to
        // it, so that the same entries are not audited twice.
        background = background || catching_up_ || catch_up_target_;
    }
    if (background) {
        catch_up_towards({checkpoint, note});
        return {AddStatus::catching_up, "the witness is auditing the log; ask again later"};
    }
    // The audit takes a stop flag; this one stays false, so a request's audit is not cut short by
    // shutdown.
    const std::atomic<bool> never{false};
    auto outcome = audit_entries(audited, checkpoint, note, source_, store_, log_.log, never);
    if (!outcome) return {AddStatus::log_unreadable, outcome.error()};
    if (outcome->evidence) return keep(*outcome->evidence);
    // The audited entries and the new cosigned head are kept in one write before the answer.
    auto extended = store_.extend_audit(log_.log.origin, audited.size(), outcome->tree, outcome->entries,
                                        CosignedMove{record.cosigned, {checkpoint.size, checkpoint.root}});
    if (!extended) return {AddStatus::store_failed, extended.error()};
    switch (*extended) {
        case AuditExtension::extended: break;
        case AuditExtension::audit_moved:
            return {AddStatus::catching_up, "the audited tree changed meanwhile; ask again"};
        // The entries were kept all the same, so a later request starts from the larger audited
        // tree.
        case AuditExtension::cosigned_moved: return cosigned_elsewhere();
    }
    return cosignature(signed_note.body);
}

AddOutcome Witness::cosign(const CheckpointText& checkpoint, const std::string& body, const LogHead& previous) {
    // The head moves before anything is signed: if the write fails or another instance was first,
    // no cosignature leaves for this checkpoint.
    auto replaced = store_.replace_cosigned(log_.log.origin, previous, {checkpoint.size, checkpoint.root});
    if (!replaced) return {AddStatus::store_failed, replaced.error()};
    if (!*replaced) return cosigned_elsewhere();
    return cosignature(body);
}

AddOutcome Witness::cosigned_elsewhere() {
    // The record read earlier is out of date here, so the size to report is read again.
    auto record = store_.log(log_.log.origin);
    if (!record) return {AddStatus::store_failed, record.error()};
    return {AddStatus::size_conflict, {}, record->cosigned.size};
}

AddOutcome Witness::cosignature(const std::string& body) {
    // The clock is read once because the signed message and the line must carry the same time.
    const std::uint64_t now = clock_();
    return {AddStatus::cosigned, cosignature_line(identity_.name, identity_.key.public_key(), now,
                                                  identity_.key.sign(cosignature_message(body, now)))};
}

AddOutcome Witness::keep(const Evidence& evidence) {
    // The evidence is stored before the refusal is answered; if that fails, the answer is
    // store_failed instead.
    if (auto kept = store_.keep_evidence(log_.log.origin, evidence); !kept) {
        return {AddStatus::store_failed, kept.error()};
    }
    return {AddStatus::refused, evidence.text};
}

void Witness::catch_up_towards(Target target) {
    {
        std::lock_guard guard(catch_up_mutex_);
        // Only the largest waiting target is kept, since auditing up to it covers the smaller
        // ones. With 5000 waiting, 4000 is dropped and 6000 replaces it.
        if (catch_up_target_ && catch_up_target_->checkpoint.size >= target.checkpoint.size) return;
        catch_up_target_ = std::move(target);
    }
    catch_up_wake_.notify_all();
}

void Witness::catch_up_loop() {
    for (;;) {
        Target target;
        {
            std::unique_lock guard(catch_up_mutex_);
            // Cleared here and not after the work, so that each continue below clears it too.
            catching_up_ = false;
            catch_up_wake_.wait(guard, [this] { return stopping_ || catch_up_target_; });
            if (stopping_) return;
            target = std::move(*catch_up_target_);
            // The target is taken and catching_up_ set under one lock, so a request cannot find
            // both unset while this work is pending.
            catch_up_target_.reset();
            catching_up_ = true;
        }
        // Read without log_mutex_, so the record may age during the audit; extend_audit compares
        // the audited size before it writes.
        auto record = store_.log(log_.log.origin);
        if (!record) {
            std::fprintf(stderr, "witness: catching up failed: %s\n", record.error().c_str());
            continue;
        }
        if (record->evidence && target.checkpoint.size >= record->evidence->refused_size) continue;
        if (record->audited.size() >= target.checkpoint.size) continue;
        auto outcome = audit_entries(record->audited, target.checkpoint, target.note, source_, store_, log_.log,
                                     stopping_);
        if (!outcome) {
            std::fprintf(stderr, "witness: catching up failed: %s\n", outcome.error().c_str());
            continue;
        }
        // Taken only for the write. The audit above ran without it, so requests were answered
        // meanwhile.
        std::lock_guard one_at_a_time(log_mutex_);
        if (outcome->evidence) {
            if (auto kept = store_.keep_evidence(log_.log.origin, *outcome->evidence); !kept) {
                std::fprintf(stderr, "witness: evidence not kept: %s\n", kept.error().c_str());
            }
        } else if (auto extended = store_.extend_audit(log_.log.origin, record->audited.size(), outcome->tree,
                                                       outcome->entries, std::nullopt);
                   !extended) {
            std::fprintf(stderr, "witness: audited entries not kept: %s\n", extended.error().c_str());
        }
    }
}

}  // namespace hushbox::services
