#pragma once
// The directory as one of several instances on a shared PostgreSQL log. Every instance queues
// the registrations it receives in the database and keeps its in-memory log up to date from
// there (woken by the log's notifications, checking every second in any case). One instance
// at a time, the one holding the sequencer lock (an advisory lock of a session of its own),
// appends the queue in batches through that session and re-signs the head when it is old;
// the others try to take the lock every second, so one takes over soon after the holder dies.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "services/common/postgres.hpp"
#include "services/directory/core/directory.hpp"
#include "services/directory/core/sequencer.hpp"
#include "services/directory/store/postgres/registration_queue.hpp"

namespace hushbox::services {

struct PostgresSequencerSettings {
    std::string uri;
    std::chrono::milliseconds batch_interval;
    std::chrono::milliseconds head_refresh;
};

class PostgresSequencer final : public Sequencer {
public:
    PostgresSequencer(Directory& directory, PostgresSequencerSettings settings);
    ~PostgresSequencer() override;
    PostgresSequencer(const PostgresSequencer&) = delete;
    PostgresSequencer& operator=(const PostgresSequencer&) = delete;

    // Queues the registration, then waits until the sequencer decided it and this instance
    // has taken in the entry. Failed when the database cannot take it, or when no decision
    // came in time and the row could be taken back out of the queue.
    SequencedEntry submit(DirectoryLeaf registration) override;
    // Whether this instance holds the sequencer lock now.
    bool sequencing() const { return holding_; }

private:
    struct Waiting {
        std::string address;
        std::optional<SequencedEntry> answer;
    };

    void follow();
    void sequence();
    // Answers the waiting registrations that are decided and, when sequenced, taken in.
    void answer_decided(PostgresConnection& connection);
    std::optional<SequencedEntry> answer_for(const std::string& address, const QueueOutcome& decision) const;
    bool pause(std::chrono::milliseconds time);  // false once stopping

    Directory& directory_;
    const PostgresSequencerSettings settings_;
    PostgresPool pool_;
    std::mutex mutex_;
    std::condition_variable changed_;  // a waiting registration answered, or stopping
    std::map<std::int64_t, Waiting*> waiting_;
    bool stopping_ = false;
    std::atomic<bool> holding_ = false;
    std::thread follower_;   // last: the threads use the members above
    std::thread sequencer_;
};

}  // namespace hushbox::services
