#pragma once
// Deletes the day keys of days more than kDaysKeptPast days past: at start and every hour after.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "services/directory/core/day_clock.hpp"
#include "services/directory/core/day_key_store.hpp"

namespace hushbox::services {

class DayKeyForgetter {
public:
    DayKeyForgetter(DayKeyStore& store, DayClock clock);
    ~DayKeyForgetter();
    DayKeyForgetter(const DayKeyForgetter&) = delete;
    DayKeyForgetter& operator=(const DayKeyForgetter&) = delete;

private:
    void run();

    DayKeyStore& store_;
    const DayClock clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once everything above exists
};

}  // namespace hushbox::services
