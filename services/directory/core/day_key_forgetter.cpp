/*
 * A thread started by the constructor clears old day keys from the store at once and then after
 * each hour's wait, until the destructor sets the stop flag, wakes it and joins.
 */
#include "services/directory/core/day_key_forgetter.hpp"

#include <chrono>
#include <cstdio>

namespace hushbox::services {
namespace {

constexpr std::chrono::hours kInterval{1};

}  // namespace

DayKeyForgetter::DayKeyForgetter(DayKeyStore& store, DayClock clock)
    : store_(store), clock_(clock), thread_([this] { run(); }) {}

DayKeyForgetter::~DayKeyForgetter() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void DayKeyForgetter::run() {
    std::unique_lock guard(mutex_);
    do {
        // When today is day 100, days before 92 go; a failed round is tried again an hour later.
        if (auto forgotten = store_.forget_before(clock_.today() - kDaysKeptPast); !forgotten) {
            std::fprintf(stderr, "directory: past day keys were not deleted: %s\n", forgotten.error().c_str());
        }
    } while (!wake_.wait_for(guard, kInterval, [this] { return stopping_; }));
}

}  // namespace hushbox::services
