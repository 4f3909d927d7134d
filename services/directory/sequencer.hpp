#pragma once
// Collects registrations and appends them to the log in batches on a fixed interval.
// A registration is answered only after its batch is durable and published.
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "services/directory/directory.hpp"

namespace hushbox::services {

struct SequencedEntry {
    enum class Outcome { sequenced, taken, failed } outcome;
    nlohmann::ordered_json entry;  // the published entry with its proof, when sequenced
};

class Sequencer {
public:
    Sequencer(Directory& directory, std::chrono::milliseconds interval);
    ~Sequencer();  // sequences what is still pending, then stops

    // Blocks until the batch holding this registration has been written.
    SequencedEntry submit(Registration registration);

private:
    struct Pending {
        Registration registration;
        std::promise<SequencedEntry> answer;
    };
    void run();
    void sequence(std::vector<Pending>& batch);

    Directory& directory_;
    const std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Pending> pending_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace hushbox::services
