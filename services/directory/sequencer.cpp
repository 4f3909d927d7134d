/*
 * Gathers registrations from many threads and appends them to the log in batches from one worker.
 * submit queues an item and blocks on its future; run swaps the queue out at each interval, and
 * sequence appends it and answers every promise. The mutex guards the queue and the stop flag but
 * is not held while appending, so new items can queue meanwhile.
 */
#include "services/directory/sequencer.hpp"

#include <cstdio>

namespace hushbox::services {

// The thread starts inside the initializer list, so the members run() uses must be declared before
// worker_.
Sequencer::Sequencer(Directory& directory, std::chrono::milliseconds interval)
    : directory_(directory), interval_(interval), worker_([this] { run(); }) {}

Sequencer::~Sequencer() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

SequencedEntry Sequencer::submit(Registration registration) {
    std::future<SequencedEntry> answer;
    {
        std::lock_guard guard(mutex_);
        // Checked under the lock that run() holds when it takes its last batch, so nothing can be
        // queued after that batch and wait forever.
        if (stopping_) return {SequencedEntry::Outcome::failed, {}};
        pending_.push_back({std::move(registration), {}});
        answer = pending_.back().answer.get_future();
    }
    return answer.get();
}

void Sequencer::run() {
    auto next_batch = std::chrono::steady_clock::now() + interval_;
    while (true) {
        std::vector<Pending> batch;
        bool last = false;
        {
            std::unique_lock guard(mutex_);
            wake_.wait_until(guard, next_batch, [this] { return stopping_; });
            batch.swap(pending_);
            last = stopping_;
        }
        next_batch += interval_;
        if (!batch.empty()) sequence(batch);
        if (last) return;
        const auto now = std::chrono::steady_clock::now();
        // If a 1000 ms interval meets a batch lasting 2500 ms, the missed turns are skipped
        // instead of run back to back.
        if (next_batch < now) next_batch = now + interval_;
    }
}

void Sequencer::sequence(std::vector<Pending>& batch) {
    std::vector<Registration> registrations;
    registrations.reserve(batch.size());
    for (const Pending& pending : batch) registrations.push_back(pending.registration);
    auto admitted = directory_.append_batch(registrations);
    if (!admitted) {
        std::fprintf(stderr, "directory: a batch of %zu registrations was not written: %s\n", batch.size(),
                     admitted.error().c_str());
        for (Pending& pending : batch) pending.answer.set_value({SequencedEntry::Outcome::failed, {}});
        return;
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // admitted runs parallel to the batch, one result per index.
        if (!(*admitted)[i]) {
            batch[i].answer.set_value({SequencedEntry::Outcome::taken, {}});
            continue;
        }
        ++count;
        auto entry = directory_.lookup(batch[i].registration.address);
        batch[i].answer.set_value({SequencedEntry::Outcome::sequenced, std::move(*entry)});
    }
    std::fprintf(stderr, "directory: sequenced %zu entries, tree size %llu\n", count,
                 static_cast<unsigned long long>(directory_.head().tree_size));
}

}  // namespace hushbox::services
