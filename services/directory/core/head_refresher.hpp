#pragma once
// Signs the current tree head again whenever its signature reaches the refresh age, so the
// newest head is never older than that even when no registration comes.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "services/directory/core/directory.hpp"

namespace hushbox::services {

class HeadRefresher {
public:
    HeadRefresher(Directory& directory, LogWriter& writer, std::chrono::milliseconds max_age);
    ~HeadRefresher();
    HeadRefresher(const HeadRefresher&) = delete;
    HeadRefresher& operator=(const HeadRefresher&) = delete;

private:
    void run();

    Directory& directory_;
    LogWriter& writer_;
    const std::chrono::milliseconds max_age_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace hushbox::services
