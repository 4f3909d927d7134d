/*
 * A background thread sleeps until the newest head's signature comes of age, asks the directory
 * for a fresh one, then derives the next sleep from the head's timestamp. The destructor sets a
 * flag under the shared mutex, wakes the thread and joins it.
 */
#include "services/directory/core/head_refresher.hpp"

#include <cstdio>

namespace hushbox::services {
namespace {

// After a failed write the next attempt waits this long.
constexpr std::chrono::milliseconds kRetry{1000};

}  // namespace

HeadRefresher::HeadRefresher(Directory& directory, LogWriter& writer, std::chrono::milliseconds max_age)
    : directory_(directory), writer_(writer), max_age_(max_age), thread_([this] { run(); }) {}

HeadRefresher::~HeadRefresher() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HeadRefresher::run() {
    std::chrono::milliseconds wait{0};
    std::unique_lock guard(mutex_);
    // The first wait is zero, so a refresh is tried at once. The mutex is released only while
    // waiting, so shutdown lets a running refresh finish.
    while (!wake_.wait_for(guard, wait, [this] { return stopping_; })) {
        if (auto refreshed = directory_.refresh_head(max_age_, writer_); !refreshed) {
            std::fprintf(stderr, "directory: the tree head was not signed again: %s\n", refreshed.error().c_str());
            wait = kRetry;
            continue;
        }
        // Until the current head (maybe one sequenced meanwhile) reaches the age.
        const auto signed_at = std::chrono::system_clock::time_point(
            std::chrono::milliseconds(directory_.head().timestamp_ms));
        const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - signed_at);
        // With a maximum of 60 s and an age of 59 s this waits 1 s. The upper bound covers a
        // timestamp ahead of the clock.
        wait = std::clamp(max_age_ - age, std::chrono::milliseconds(1), max_age_);
    }
}

}  // namespace hushbox::services
