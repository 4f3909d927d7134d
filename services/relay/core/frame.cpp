/*
 * Packs a payload into a length-prefixed frame, zero-filled to the size frame_size picks.
 */
#include "services/relay/core/frame.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace hushbox::services {

std::size_t frame_size(std::size_t payload_bytes, std::size_t max_payload_bytes) {
    const std::size_t needed = 4 + payload_bytes;
    // With a limit of 3000, payloads of 1020, 1021 and 2500 bytes give frames of 1024, 2048 and
    // 3004; the outer max keeps a payload above the limit whole.
    const std::size_t bucket = std::max(kSmallestFrame, std::bit_ceil(needed));
    return std::max(needed, std::min(bucket, 4 + max_payload_bytes));
}

std::string frame(std::string_view payload, std::size_t max_payload_bytes) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string out;
    out.reserve(frame_size(payload.size(), max_payload_bytes));
    out.push_back(static_cast<char>(length >> 24));
    out.push_back(static_cast<char>(length >> 16));
    out.push_back(static_cast<char>(length >> 8));
    out.push_back(static_cast<char>(length));
    out.append(payload);
    out.resize(frame_size(payload.size(), max_payload_bytes), '\0');
    return out;
}

}  // namespace hushbox::services
