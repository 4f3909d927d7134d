#pragma once
// Challenge keys of a single relay instance, in its memory only: periods count from the
// start, and a restart starts a new key.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include "services/relay/core/relay_keys.hpp"

namespace hushbox::services {

class MemoryRelayKeys final : public RelayKeys {
public:
    explicit MemoryRelayKeys(std::chrono::seconds period);

    Result<std::string> current() override;
    Result<std::optional<X25519Key>> private_for(const std::string& public_hex) override;
    Result<void> forget_expired() override;

private:
    struct Epoch {
        std::int64_t number = -1;
        RelayKeyPair keys;
    };
    std::int64_t epoch_now() const;
    Result<void> rotate_locked();

    const std::chrono::steady_clock::duration period_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    Epoch current_;
    std::optional<Epoch> previous_;
};

}  // namespace hushbox::services
