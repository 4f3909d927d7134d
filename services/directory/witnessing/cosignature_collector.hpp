#pragma once
// Asks every configured witness to cosign each new head, and the unchanged head again whenever
// it is signed anew (tlog-witness §add-checkpoint allows old size = size), so the witnessed head
// stays as fresh as the newest. One thread per witness: a slow or silent witness delays only
// its own cosignatures, never the sequencer, lookups or the other witnesses.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "services/directory/core/checkpoint.hpp"
#include "services/directory/core/cosignature_store.hpp"
#include "services/directory/core/directory.hpp"
#include "services/directory/core/witness_policy.hpp"
#include "services/directory/witnessing/witness_client.hpp"

namespace hushbox::services {

class CosignatureCollector {
public:
    // `sequencing` tells whether this instance writes the log: on a shared log only the
    // sequencer collects, and every instance serves what it recorded.
    CosignatureCollector(Directory& directory, CheckpointSigner& checkpoints, CosignatureStore& store,
                         const WitnessPolicy& policy, std::function<bool()> sequencing);
    ~CosignatureCollector();
    CosignatureCollector(const CosignatureCollector&) = delete;
    CosignatureCollector& operator=(const CosignatureCollector&) = delete;

private:
    void collect(std::size_t witness);
    bool stopping();
    bool pause(std::chrono::milliseconds time);  // false once stopping

    Directory& directory_;
    CheckpointSigner& checkpoints_;
    CosignatureStore& store_;
    const WitnessPolicy policy_;
    const std::function<bool()> sequencing_;
    std::vector<std::unique_ptr<WitnessClient>> clients_;  // one per witness, used by its thread alone
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // last: they use the members above
};

}  // namespace hushbox::services
