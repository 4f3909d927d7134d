#pragma once
// Poll frames: 4-byte big-endian payload length, the payload as delivered, then zero
// padding up to a size bucket so that a frame tells less about the message's length.
// Buckets are powers of two from 1 KiB; the largest frame is 4 + the blob limit.
#include <cstddef>
#include <string>
#include <string_view>

namespace hushbox::services {

constexpr std::size_t kSmallestFrame = 1024;

std::size_t frame_size(std::size_t payload_bytes, std::size_t max_payload_bytes);
std::string frame(std::string_view payload, std::size_t max_payload_bytes);

}  // namespace hushbox::services
