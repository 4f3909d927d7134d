#include "services/relay/core/delivery_price.hpp"

#include <algorithm>
#include <bit>

#include "services/relay/core/frame.hpp"

namespace hushbox::services {

int size_bits(std::size_t blob_bytes) {
    // The bucket the frame pads to, never less than the frame itself.
    const std::size_t bucket = std::max(kSmallestFrame, std::bit_ceil(4 + blob_bytes));
    return std::bit_width(bucket / kSmallestFrame) - 1;
}

int pressure_bits(std::uint64_t used_bytes, std::uint64_t store_max_bytes) {
    if (store_max_bytes == 0) return kMaxPressureBits;
    // The store's limit is at most 2^50 bytes, so five times it still fits.
    const std::uint64_t fifths = std::min(used_bytes, store_max_bytes) * 5 / store_max_bytes;
    return static_cast<int>(std::min<std::uint64_t>(fifths, kMaxPressureBits));
}

int delivery_bits(const DeliveryPrice& price, std::size_t blob_bytes, std::uint64_t used_bytes) {
    return price.base_bits + size_bits(blob_bytes) + pressure_bits(used_bytes, price.store_max_bytes);
}

}  // namespace hushbox::services
