#include "services/directory/witnessing/cosignature_collector.hpp"

#include <algorithm>
#include <cstdio>


namespace hushbox::services {
namespace {

// After a failed submission the next waits this long, doubling up to the longest.
constexpr std::chrono::milliseconds kFirstRetry{500};
constexpr std::chrono::milliseconds kLongestRetry{8000};
// A wait for news is cut this short so that stopping is noticed.
constexpr std::chrono::milliseconds kIdleWait{1000};
// A 409 tells the size to start from; a witness that keeps moving it is tried again later.
constexpr int kConflictsInARow = 3;

bool same_signing(const SignedTreeHead& a, const SignedTreeHead& b) {
    return a.head.tree_size == b.head.tree_size && a.head.root_hash == b.head.root_hash &&
           a.timestamp_ms == b.timestamp_ms;
}

}  // namespace

CosignatureCollector::CosignatureCollector(Directory& directory, CheckpointSigner& checkpoints,
                                           CosignatureStore& store, const WitnessPolicy& policy,
                                           std::function<bool()> sequencing)
    : directory_(directory),
      checkpoints_(checkpoints),
      store_(store),
      policy_(policy),
      sequencing_(std::move(sequencing)) {
    for (const Witness& witness : policy_.witnesses) clients_.push_back(std::make_unique<WitnessClient>(witness));
    for (std::size_t i = 0; i < policy_.witnesses.size(); ++i) threads_.emplace_back([this, i] { collect(i); });
}

CosignatureCollector::~CosignatureCollector() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    // A request in flight ends now rather than at its time limit.
    for (auto& client : clients_) client->stop();
    for (std::thread& thread : threads_) thread.join();
}

bool CosignatureCollector::stopping() {
    std::lock_guard guard(mutex_);
    return stopping_;
}

bool CosignatureCollector::pause(std::chrono::milliseconds time) {
    std::unique_lock guard(mutex_);
    return !stop_.wait_for(guard, time, [this] { return stopping_; });
}

void CosignatureCollector::collect(std::size_t index) {
    const Witness& witness = policy_.witnesses[index];
    WitnessClient& client = *clients_[index];
    std::uint64_t cosigned_size = 0;  // what the witness last cosigned, as far as known
    SignedTreeHead submitted{};       // the last head it cosigned
    bool any_submitted = false;
    std::chrono::milliseconds retry = kFirstRetry;
    int conflicts = 0;
    std::string last_problem;
    const auto problem = [&](const std::string& text) {
        // Said once while it lasts, not at every retry.
        if (text != last_problem) std::fprintf(stderr, "directory: witness %s: %s\n", witness.name.c_str(), text.c_str());
        last_problem = text;
    };
    while (!stopping()) {
        const std::uint64_t seen = directory_.changes();
        const SignedTreeHead head = directory_.head();
        // The empty tree has no head row to keep cosignatures with.
        if (!sequencing_() || head.head.tree_size == 0 || (any_submitted && same_signing(head, submitted))) {
            directory_.wait_for_change(seen, kIdleWait);
            continue;
        }
        const std::uint64_t size = head.head.tree_size;
        const std::uint64_t old_size = std::min(cosigned_size, size);
        const std::vector<Digest> proof =
            old_size == 0 || old_size == size ? std::vector<Digest>{} : directory_.consistency_proof(old_size, size);
        const WitnessAnswer answer = client.add_checkpoint(old_size, proof, checkpoints_.note(head.head));
        bool failed = false;
        switch (answer.kind) {
            case WitnessAnswer::Kind::cosigned: {
                auto kept = directory_.add_cosignature(head.head, index, answer.lines, store_);
                if (!kept) {
                    problem("its cosignature was not recorded: " + kept.error());
                    failed = true;
                } else if (*kept == CosignatureCheck::none_valid) {
                    problem("it answered without a valid cosignature of tree size " + std::to_string(size));
                    failed = true;
                } else {
                    cosigned_size = size;
                    submitted = head;
                    any_submitted = true;
                    conflicts = 0;
                    retry = kFirstRetry;
                    last_problem.clear();
                }
                break;
            }
            case WitnessAnswer::Kind::conflict:
                // tlog-witness: the size it last cosigned; the next request starts from there.
                if (answer.size != cosigned_size && answer.size <= size && ++conflicts <= kConflictsInARow) {
                    cosigned_size = answer.size;
                    continue;
                }
                problem("it has cosigned tree size " + std::to_string(answer.size) +
                        ", which this log cannot prove consistent with size " + std::to_string(size));
                failed = true;
                break;
            case WitnessAnswer::Kind::refused:
            case WitnessAnswer::Kind::unreachable:
                problem("tree size " + std::to_string(size) + " was not cosigned: " + answer.detail);
                failed = true;
                break;
        }
        if (failed) {
            conflicts = 0;
            if (!pause(retry)) return;
            retry = std::min(retry * 2, kLongestRetry);
        }
    }
}

}  // namespace hushbox::services
