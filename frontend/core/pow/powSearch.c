// The proof-of-work search compiled to WebAssembly (see wasmFromC.ts): the
// same counters as pow.ts, hashed with SHA-256 at close to native speed.
//
// The hashed bytes are the 32-byte challenge followed by the counter's
// decimal digits, so every attempt is one 64-byte block whose first eight
// words never change: the first eight rounds are run once per search, and
// each attempt rewrites only the digits and runs the remaining 56.
//
// Built twice: plain, and with 128-bit SIMD (clang's -msimd128), where four
// consecutive counters are hashed side by side, one in each 32-bit lane.
#include <stdint.h>

#define EXPORT(name) __attribute__((export_name(name)))

// As in pow.ts: the digits of any counter below 2^53, which a double returns exactly.
#define MAX_DIGITS 16

static const uint32_t initial_state[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

static const uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// The page writes the challenge here before each search.
static uint8_t challenge[32];

static uint32_t rotate_right(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Both loops are unrolled in full: every index is then a constant, so the
// schedule and the state live in locals instead of memory, and the part of
// the schedule that only the challenge feeds is computed once per search.
static void run_rounds(uint32_t state[8], const uint32_t words[64], int first, int end) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma clang loop unroll(full)
    for (int i = first; i < end; i++) {
        uint32_t t1 = h + (rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25)) + ((e & f) ^ (~e & g)) +
                      round_constants[i] + words[i];
        uint32_t t2 = (rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] = a, state[1] = b, state[2] = c, state[3] = d;
    state[4] = e, state[5] = f, state[6] = g, state[7] = h;
}

static uint32_t big_endian_word(const uint8_t* bytes) {
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

static int leading_zero_bits(const uint32_t hash[8]) {
    int zeros = 0;
    for (int i = 0; i < 8; i++) {
        if (hash[i] != 0) return zeros + __builtin_clz(hash[i]);
        zeros += 32;
    }
    return zeros;
}

// The second half of the block: the counter's digits, then SHA-256's padding
// for a message of 32 + length bytes.
static void write_padding(uint8_t tail[32], int length) {
    for (int i = length; i < 32; i++) tail[i] = 0;
    tail[length] = 0x80;
    uint32_t bits = (32 + length) * 8;
    tail[30] = (uint8_t)(bits >> 8);
    tail[31] = (uint8_t)bits;
}

// Counts up in decimal text: "9" becomes "10", "199" becomes "200"; the
// padding moves only when the counter gains a digit.
static int next_counter(uint8_t tail[32], int length) {
    for (int i = length - 1; i >= 0; i--) {
        if (tail[i] != '9') {
            tail[i]++;
            return length;
        }
        tail[i] = '0';
    }
    tail[0] = '1';
    tail[length] = '0';
    write_padding(tail, length + 1);
    return length + 1;
}

// The state after the challenge's eight words, the same for every counter.
static void hash_challenge(uint32_t after_challenge[8]) {
    uint32_t words[64];
    for (int i = 0; i < 8; i++) words[i] = big_endian_word(challenge + 4 * i);
    for (int i = 0; i < 8; i++) after_challenge[i] = initial_state[i];
    run_rounds(after_challenge, words, 0, 8);
}

EXPORT("challenge") uint8_t* challenge_buffer(void) { return challenge; }

#ifdef __wasm_simd128__
#include <wasm_simd128.h>

#define LANES 4

static v128_t rotate_lanes_right(v128_t x, int n) { return wasm_v128_or(wasm_u32x4_shr(x, n), wasm_i32x4_shl(x, 32 - n)); }

// run_rounds over four blocks at once. Both vector loops are unrolled by
// four, not in full: in the web view's engine the fully unrolled search ran
// about a quarter slower.
static void run_lane_rounds(v128_t state[8], const v128_t words[64], int first, int end) {
    v128_t a = state[0], b = state[1], c = state[2], d = state[3];
    v128_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma clang loop unroll_count(4)
    for (int i = first; i < end; i++) {
        v128_t sum1 = wasm_v128_xor(wasm_v128_xor(rotate_lanes_right(e, 6), rotate_lanes_right(e, 11)),
                                    rotate_lanes_right(e, 25));
        v128_t choice = wasm_v128_bitselect(f, g, e);
        v128_t t1 = wasm_i32x4_add(wasm_i32x4_add(wasm_i32x4_add(h, sum1), wasm_i32x4_add(choice, words[i])),
                                   wasm_i32x4_splat(round_constants[i]));
        v128_t sum0 = wasm_v128_xor(wasm_v128_xor(rotate_lanes_right(a, 2), rotate_lanes_right(a, 13)),
                                    rotate_lanes_right(a, 22));
        v128_t majority = wasm_v128_bitselect(c, a, wasm_v128_xor(a, b));
        h = g;
        g = f;
        f = e;
        e = wasm_i32x4_add(d, t1);
        d = c;
        c = b;
        b = a;
        a = wasm_i32x4_add(t1, wasm_i32x4_add(sum0, majority));
    }
    state[0] = a, state[1] = b, state[2] = c, state[3] = d;
    state[4] = e, state[5] = f, state[6] = g, state[7] = h;
}

static void expand_lane_schedule(v128_t words[64]) {
#pragma clang loop unroll_count(4)
    for (int i = 16; i < 64; i++) {
        v128_t s0 = wasm_v128_xor(wasm_v128_xor(rotate_lanes_right(words[i - 15], 7), rotate_lanes_right(words[i - 15], 18)),
                                  wasm_u32x4_shr(words[i - 15], 3));
        v128_t s1 = wasm_v128_xor(wasm_v128_xor(rotate_lanes_right(words[i - 2], 17), rotate_lanes_right(words[i - 2], 19)),
                                  wasm_u32x4_shr(words[i - 2], 10));
        words[i] = wasm_i32x4_add(wasm_i32x4_add(words[i - 16], s0), wasm_i32x4_add(words[i - 7], s1));
    }
}

// The first counter whose hash starts with `difficulty` zero bits, or -1 once
// the counters outgrow MAX_DIGITS. Lane k of a batch holds counter first + k,
// whatever its length, and the lowest lane that qualifies wins, so the answer
// is the scalar search's.
EXPORT("solve") double solve(int difficulty) {
    uint32_t after_challenge[8];
    hash_challenge(after_challenge);
    v128_t words[64];
    for (int i = 0; i < 8; i++) words[i] = wasm_i32x4_splat(big_endian_word(challenge + 4 * i));

    // A lane can qualify only if its first hash word is at most this.
    uint32_t first_word_bound = difficulty <= 0 ? 0xffffffffu : difficulty >= 32 ? 0 : 0xffffffffu >> difficulty;
    v128_t bound = wasm_i32x4_splat((int32_t)first_word_bound);

    uint8_t tail[32] = {'0'};
    int length = 1;
    write_padding(tail, length);
    for (uint64_t first = 0;; first += LANES) {
        uint32_t lane_words[8][LANES];
        int lanes = 0;
        for (; lanes < LANES && length <= MAX_DIGITS; lanes++) {
            for (int i = 0; i < 8; i++) lane_words[i][lanes] = big_endian_word(tail + 4 * i);
            length = next_counter(tail, length);
        }
        if (lanes == 0) return -1;
        // Past the last counter the spare lanes repeat the first; they are never read.
        for (int lane = lanes; lane < LANES; lane++)
            for (int i = 0; i < 8; i++) lane_words[i][lane] = lane_words[i][0];
        for (int i = 0; i < 8; i++) words[8 + i] = wasm_v128_load(lane_words[i]);
        expand_lane_schedule(words);

        v128_t hash[8];
        for (int i = 0; i < 8; i++) hash[i] = wasm_i32x4_splat((int32_t)after_challenge[i]);
        run_lane_rounds(hash, words, 8, 64);
        for (int i = 0; i < 8; i++) hash[i] = wasm_i32x4_add(hash[i], wasm_i32x4_splat((int32_t)initial_state[i]));

        int candidates = wasm_i32x4_bitmask(wasm_u32x4_le(hash[0], bound)) & ((1 << lanes) - 1);
        if (candidates != 0) {
            uint32_t lane_hashes[8][LANES];
            for (int i = 0; i < 8; i++) wasm_v128_store(lane_hashes[i], hash[i]);
            for (int lane = 0; lane < lanes; lane++) {
                if ((candidates >> lane & 1) == 0) continue;
                uint32_t lane_hash[8];
                for (int i = 0; i < 8; i++) lane_hash[i] = lane_hashes[i][lane];
                if (leading_zero_bits(lane_hash) >= difficulty) return (double)(first + lane);
            }
        }
        if (lanes < LANES) return -1;
    }
}

#else

static void expand_schedule(uint32_t words[64]) {
#pragma clang loop unroll(full)
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotate_right(words[i - 15], 7) ^ rotate_right(words[i - 15], 18) ^ (words[i - 15] >> 3);
        uint32_t s1 = rotate_right(words[i - 2], 17) ^ rotate_right(words[i - 2], 19) ^ (words[i - 2] >> 10);
        words[i] = words[i - 16] + s0 + words[i - 7] + s1;
    }
}

// The first counter whose hash starts with `difficulty` zero bits, or -1 once
// the counters outgrow MAX_DIGITS.
EXPORT("solve") double solve(int difficulty) {
    uint32_t after_challenge[8];
    hash_challenge(after_challenge);
    uint32_t words[64];
    for (int i = 0; i < 8; i++) words[i] = big_endian_word(challenge + 4 * i);

    uint8_t tail[32] = {'0'};
    int length = 1;
    write_padding(tail, length);
    for (uint64_t counter = 0;; counter++) {
        for (int i = 0; i < 8; i++) words[8 + i] = big_endian_word(tail + 4 * i);
        expand_schedule(words);

        uint32_t hash[8];
        for (int i = 0; i < 8; i++) hash[i] = after_challenge[i];
        run_rounds(hash, words, 8, 64);
        for (int i = 0; i < 8; i++) hash[i] += initial_state[i];
        if (leading_zero_bits(hash) >= difficulty) return (double)counter;
        length = next_counter(tail, length);
        if (length > MAX_DIGITS) return -1;
    }
}

#endif
