/*
 * Makes and retires challenge keys lazily: current and private_for first call rotate_locked, which
 * compares the period number with that of the key held. Callers of rotate_locked must hold mutex_,
 * which guards both epochs.
 */
#include "services/relay/core/memory_relay_keys.hpp"

#include "services/common/bytes.hpp"

namespace hushbox::services {

MemoryRelayKeys::MemoryRelayKeys(std::chrono::seconds period)
    : period_(period), start_(std::chrono::steady_clock::now()) {}

// Whole periods since construction, rounded down, so the period must not be zero.
std::int64_t MemoryRelayKeys::epoch_now() const { return (std::chrono::steady_clock::now() - start_) / period_; }

Result<void> MemoryRelayKeys::rotate_locked() {
    const std::int64_t epoch = epoch_now();
    if (epoch == current_.number) return {};
    // Generated before any member changes, so a failure leaves both keys as they were and the next
    // call tries again.
    auto fresh = generate_x25519_pair();
    if (!fresh) return error(fresh.error());
    // Only the key of the period just ended stays valid; one that ended earlier has expired.
    if (current_.number >= 0 && epoch == current_.number + 1) {
        previous_ = current_;
    } else {
        previous_.reset();
    }
    current_ = Epoch{epoch, *fresh};
    return {};
}

Result<std::string> MemoryRelayKeys::current() {
    std::lock_guard guard(mutex_);
    if (auto rotated = rotate_locked(); !rotated) return error(rotated.error());
    return to_hex(current_.keys.public_key);
}

Result<std::optional<X25519Key>> MemoryRelayKeys::private_for(const std::string& public_hex) {
    std::lock_guard guard(mutex_);
    if (auto rotated = rotate_locked(); !rotated) return error(rotated.error());
    for (const Epoch* epoch : {&current_, previous_ ? &*previous_ : nullptr}) {
        if (epoch != nullptr && epoch->number >= 0 && to_hex(epoch->keys.public_key) == public_hex) {
            return std::optional<X25519Key>(epoch->keys.private_key);
        }
    }
    return std::optional<X25519Key>();
}

Result<void> MemoryRelayKeys::forget_expired() {
    std::lock_guard guard(mutex_);
    const std::int64_t epoch = epoch_now();
    if (previous_ && previous_->number < epoch - 1) previous_.reset();
    // In period 7 a key of period 5 goes, but one of period 6 stays, because the next rotation
    // makes it the previous key. No new key is made here.
    if (current_.number < epoch - 1) current_ = Epoch{};
    return {};
}

}  // namespace hushbox::services
