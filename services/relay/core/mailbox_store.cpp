/*
 * Reads the system clock, not a steady one, so times stay comparable across restarts.
 */
#include "services/relay/core/mailbox_store.hpp"

namespace hushbox::services {

std::int64_t store_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace hushbox::services
