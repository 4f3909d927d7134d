/*
 * Keeps one locked count of granted bytes, which shares correct through change when they settle or
 * die. Shares refer to their budget, so it must outlive them.
 */
#include "services/relay/core/page_budget.hpp"

#include <algorithm>

namespace hushbox::services {

PageShare::~PageShare() { budget_.change(bytes_, 0); }

void PageShare::settle(std::uint64_t bytes) {
    budget_.change(bytes_, bytes);
    bytes_ = bytes;
}

std::shared_ptr<PageShare> PageBudget::take(std::uint64_t wanted, std::uint64_t least) {
    std::lock_guard guard(mutex_);
    // Settling can push in_use_ past the capacity; the min then makes this 0 instead of wrapping
    // around.
    const std::uint64_t free = capacity_ - std::min(capacity_, in_use_);
    if (free < least) return nullptr;
    const std::uint64_t granted = std::min(wanted, free);
    in_use_ += granted;
    return std::make_shared<PageShare>(*this, granted);
}

void PageBudget::change(std::uint64_t from, std::uint64_t to) {
    std::lock_guard guard(mutex_);
    in_use_ = in_use_ - std::min(in_use_, from) + to;
}

}  // namespace hushbox::services
