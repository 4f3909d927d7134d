#pragma once
// What a delivery costs in proof of work: leading zero bits that grow with the space its frame
// takes and with how full the store is, so that filling the store costs hours of hashing
// whatever the blobs' sizes, while a message still goes through when the store is nearly full.
//
// Bits = base + one per doubling of the frame's bucket above 1 KiB + pressure, where pressure is
// one bit for each fifth of the store in use, at most kMaxPressureBits. Every KiB of frames thus
// costs 2^base hashes or more on average: with the default base of 16, 1 GiB is 2^20 KiB x 2^16
// = 2^36 (6.9e10) hashes at the base price, and with the pressure doubling it over each of the
// five fifths (1 + 2 + 4 + 8 + 16) / 5 = 6.2 times that (4.3e11). One core hashing this proof
// natively does some 15.6 million a second, so the base price alone is 73 minutes of it and
// filling the default store some 7.6 hours.
#include <cstddef>
#include <cstdint>

#include "services/common/pow.hpp"

namespace hushbox::services {

constexpr int kMaxPressureBits = 4;

struct DeliveryPrice {
    int base_bits = kPowDifficulty;  // a frame of 1 KiB with the store empty
    std::uint64_t store_max_bytes = 0;
};

// Bits for the size alone: 0 while the frame takes 1 KiB, one more per doubling of its bucket.
int size_bits(std::size_t blob_bytes);
// Bits for the store's fullness: 0 below a fifth, up to kMaxPressureBits.
int pressure_bits(std::uint64_t used_bytes, std::uint64_t store_max_bytes);
int delivery_bits(const DeliveryPrice& price, std::size_t blob_bytes, std::uint64_t used_bytes);

}  // namespace hushbox::services
