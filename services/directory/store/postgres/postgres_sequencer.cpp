/*
 * Callers of submit and two background threads work together through the queue table and the
 * waiting_ map. submit commits a row, puts a pointer to its own Waiting in the map and sleeps.
 * While sequence() holds the lock it turns undecided rows into leaves, and follow() first takes
 * the log into memory, then fills in the answers and wakes the sleepers. Decisions travel through
 * the database, so it does not matter which instance made them. mutex_ guards waiting_, the
 * answers and stopping_, and no query runs while it is held.
 */
#include "services/directory/store/postgres/postgres_sequencer.hpp"

#include <cstdio>

#include "services/directory/store/postgres/postgres_directory_store.hpp"
#include "services/directory/store/postgres/registration_queue.hpp"

namespace hushbox::services {
namespace {

constexpr std::chrono::milliseconds kRetry{1000};       // a lost connection, or the lock held elsewhere
constexpr std::chrono::milliseconds kCheckEvery{1000};  // when no notification comes
constexpr std::chrono::seconds kAnswerWait{20};
// Far beyond the answer wait: a row this old has nobody left to take its answer.
constexpr std::chrono::minutes kAbandonedAfter{10};
constexpr std::size_t kBatchLimit = 1000;
constexpr std::size_t kQueueConnections = 4;
constexpr std::string_view kLockName = "hushbox directory sequencer";

const SequencedEntry kFailed{SequencedEntry::Outcome::failed, 0};

void report(const char* what, const std::string& why) { std::fprintf(stderr, "directory: %s: %s\n", what, why.c_str()); }

}  // namespace

PostgresSequencer::PostgresSequencer(Directory& directory, PostgresSequencerSettings settings)
    : directory_(directory),
      settings_(std::move(settings)),
      pool_(settings_.uri, kDirectorySchema, kQueueConnections),
      follower_([this] { follow(); }),
      sequencer_([this] { sequence(); }) {}

PostgresSequencer::~PostgresSequencer() {
    {
        // Setting the flag under mutex_ means a thread that has just checked it and is about to
        // sleep cannot miss the wake-up. The follower may still sit out a notification wait of up
        // to kCheckEvery before it looks at the flag.
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    follower_.join();
    sequencer_.join();
}

// Answers to registrations notify the same condition variable. The predicate sends the pause back
// to sleep for the rest of its time, so only stopping cuts it short.
bool PostgresSequencer::pause(std::chrono::milliseconds time) {
    std::unique_lock guard(mutex_);
    return !changed_.wait_for(guard, time, [this] { return stopping_; });
}

SequencedEntry PostgresSequencer::submit(DirectoryLeaf registration) {
    std::int64_t id = 0;
    {
        // The lease ends with this block, before the wait. Otherwise four sleeping callers would
        // hold all kQueueConnections connections for up to twenty seconds.
        auto lease = pool_.lease();
        auto queued = lease ? enqueue_registration(**lease, registration) : Result<std::int64_t>(error(lease.error()));
        if (!queued) {
            report("a registration was not queued", queued.error());
            return kFailed;
        }
        id = *queued;
    }
    // This lives on the caller's stack and waiting_ holds just a pointer to it, so the entry must
    // be erased under mutex_ before the function returns. A decision that falls before the entry
    // is in the map is not lost: the outcome stays in the row and a later round of follow() finds
    // it.
    Waiting waiting{registration.address, std::nullopt};
    {
        std::unique_lock guard(mutex_);
        waiting_.emplace(id, &waiting);
        changed_.wait_for(guard, kAnswerWait, [&] { return waiting.answer.has_value() || stopping_; });
        waiting_.erase(id);
        if (waiting.answer) return *waiting.answer;
    }
    // No answer in time: the row leaves the queue, unless the sequencer decided it meanwhile.
    auto lease = pool_.lease();
    if (!lease) return kFailed;
    auto withdrawn = withdraw_registration(**lease, id);
    // True means the row was still undecided and is now deleted, so failed agrees with the queue.
    // False leads on to fetch the decision, so that a registration already in the log is not
    // reported as failed.
    if (!withdrawn || *withdrawn) return kFailed;
    PostgresDirectoryStore store(**lease);
    // The decision was committed together with its leaf. This brings the leaf into memory, without
    // which answer_for would give no answer.
    if (auto caught = directory_.catch_up(store); !caught) return kFailed;
    auto decided = decided_registrations(**lease, {id});
    if (!decided || decided->size() != 1) return kFailed;
    auto answer = answer_for(waiting.address, decided->front());
    if (!answer) return kFailed;
    (void)remove_registrations(**lease, {id});
    return *answer;
}

// A refusal is answered at once, with 0 in place of a leaf. An entry admitted at leaf 7 needs a
// published size of at least 8 and its address known here; until then nullopt means "not yet", and
// the row stays for a later round.
std::optional<SequencedEntry> PostgresSequencer::answer_for(const std::string& address,
                                                            const QueueOutcome& decision) const {
    if (decision.admission != Admission::admitted) return SequencedEntry{refused_outcome(decision.admission), 0};
    if (*decision.leaf_index >= directory_.published_size() || !directory_.exists(address)) return std::nullopt;
    return SequencedEntry{SequencedEntry::Outcome::sequenced, *decision.leaf_index};
}

void PostgresSequencer::answer_decided(PostgresConnection& connection) {
    std::vector<std::int64_t> ids;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [id, waiting] : waiting_) ids.push_back(id);
    }
    if (ids.empty()) return;
    auto decided = decided_registrations(connection, ids);
    if (!decided) return;
    std::vector<std::int64_t> answered;
    {
        std::lock_guard guard(mutex_);
        for (const QueueOutcome& outcome : *decided) {
            auto found = waiting_.find(outcome.id);
            // submit may have given up while the query ran. Its Waiting is then gone, and the row
            // is left for submit to read and remove.
            if (found == waiting_.end()) continue;
            if (auto answer = answer_for(found->second->address, outcome)) {
                found->second->answer = std::move(answer);
                answered.push_back(outcome.id);
            }
        }
    }
    // Rows are removed after their answers are set, never before. If the removal fails the answers
    // still stand, and the decided row goes once it is old enough to count as abandoned.
    if (answered.empty()) return;
    changed_.notify_all();
    (void)remove_registrations(connection, answered);
}

void PostgresSequencer::follow() {
    std::unique_ptr<PostgresConnection> listener;
    while (true) {
        {
            std::lock_guard guard(mutex_);
            if (stopping_) return;
        }
        if (!listener) {
            auto made = PostgresConnection::connect(settings_.uri, kDirectorySchema);
            // LISTEN belongs to the session, so every new connection has to issue it again.
            if (made && (*made)->run("LISTEN " + kLogChannel)) listener = std::move(*made);
            if (!listener) {
                if (!pause(kRetry)) return;
                continue;
            }
        }
        PostgresDirectoryStore store(*listener);
        // Catching up comes before the wait, also right after connecting, so leaves appended while
        // nobody listened are taken in without a notification.
        if (auto caught = directory_.catch_up(store); caught) {
            if (auto taken = directory_.take_cosignatures(store); !taken) report("cosignatures were not taken in", taken.error());
            answer_decided(*listener);
        } else {
            report("the shared log was not taken in", caught.error());
            if (caught.error().starts_with("database unavailable")) listener.reset();
        }
        if (listener && !listener->wait_for_notification(kCheckEvery)) listener.reset();
    }
}

void PostgresSequencer::sequence() {
    // The lock lives as long as this session: a deposed or dead holder's session is gone.
    std::unique_ptr<PostgresConnection> session;
    bool holding = false;
    // Abandoned rows are rare and cleared only when old: every ten seconds is plenty, not every batch.
    auto next_clearing = std::chrono::steady_clock::now();
    // Ending the session also frees the advisory lock, so another instance can take over. Any
    // failed step of a round leads here, and this instance then competes again with a new session.
    const auto step_down = [&](const std::string& why) {
        if (holding) report("this instance no longer sequences the log", why);
        session.reset();
        holding = false;
        holding_ = false;
    };
    while (true) {
        if (!session) {
            auto made = PostgresConnection::connect(settings_.uri, kDirectorySchema);
            if (made) session = std::move(*made);
        }
        if (session && !holding) {
            // The try variant returns false at once when another session holds the lock, and this
            // session is kept for the next attempt. hashtext turns the name into the integer key
            // that advisory locks take.
            auto locked = session->run("SELECT pg_try_advisory_lock(hashtext($1))", {kLockName});
            if (!locked) {
                step_down(locked.error());
            } else if (locked->flag(0, 0)) {
                holding = true;
                holding_ = true;
                std::fprintf(stderr, "directory: this instance now sequences the log\n");
            }
        }
        if (!holding) {
            if (!pause(kRetry)) return;
            continue;
        }
        // The successor first takes in everything its predecessor committed.
        PostgresDirectoryStore store(*session);
        Result<void> done = directory_.catch_up(store);
        if (done) {
            auto waiting = waiting_registrations(*session, kBatchLimit);
            if (!waiting) {
                done = error(waiting.error());
            } else if (!waiting->empty()) {
                std::vector<DirectoryLeaf> batch;
                std::vector<std::int64_t> ids;
                for (QueuedRegistration& queued : *waiting) {
                    ids.push_back(queued.id);
                    batch.push_back(std::move(queued.registration));
                }
                PostgresDirectoryStore writer(*session, std::move(ids));
                if (auto admitted = directory_.append_batch(batch, writer); !admitted) done = error(admitted.error());
            }
        }
        if (done) done = directory_.refresh_head(settings_.head_refresh, store);
        if (done && std::chrono::steady_clock::now() >= next_clearing) {
            if (auto cleared = clear_abandoned_registrations(*session, kAbandonedAfter); !cleared) {
                done = error(cleared.error());
            }
            next_clearing = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        }
        if (!done) step_down(done.error());
        if (!pause(settings_.batch_interval)) return;
    }
}

}  // namespace hushbox::services
