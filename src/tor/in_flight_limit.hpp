#pragma once
// A bound on the calls that may run at once: each running call holds a slot, and a call that finds
// every slot taken is refused rather than queued.
#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

namespace hushbox::tor {

class InFlightLimit {
public:
    // One taken slot, given back when destroyed.
    class Slot {
    public:
        explicit Slot(std::atomic<std::size_t>& taken) : taken_(&taken) {}
        Slot(Slot&& other) noexcept : taken_(std::exchange(other.taken_, nullptr)) {}
        Slot& operator=(Slot&&) = delete;
        ~Slot() {
            if (taken_) taken_->fetch_sub(1, std::memory_order_acq_rel);
        }

    private:
        std::atomic<std::size_t>* taken_;
    };

    explicit constexpr InFlightLimit(std::size_t bound) : bound_(bound) {}

    std::optional<Slot> try_take() {
        std::size_t current = taken_.load(std::memory_order_acquire);
        do {
            if (current >= bound_) return std::nullopt;
        } while (!taken_.compare_exchange_weak(current, current + 1, std::memory_order_acq_rel));
        return Slot(taken_);
    }

private:
    const std::size_t bound_;
    std::atomic<std::size_t> taken_{0};
};

}  // namespace hushbox::tor
