// The proof-of-work search as a native loop over OpenSSL's SHA-256: the floor that the web view's
// solvers are measured against (bench/webview). The same twenty deliveries as
// frontend/bench/pow.inputs.ts, the same counters, at the delivery difficulty. Each input is solved
// several times and its median kept; prints one JSON line with the median over the inputs, each
// input's time and its nonce, which the web view's solvers must match.
// The low-level SHA-256 calls are deprecated in OpenSSL 3 but remain its fastest path.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int difficulty = 16;
constexpr int input_count = 20;
constexpr int solves_per_input = 5;

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest sha256(const std::string& bytes) {
    Digest digest;
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

std::string as_bytes(const Digest& digest) { return {digest.begin(), digest.end()}; }

std::string to_hex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

int leading_zero_bits(const Digest& digest) {
    int zeros = 0;
    for (unsigned char byte : digest) {
        if (byte != 0) return zeros + __builtin_clz(byte) - 24;
        zeros += 8;
    }
    return zeros;
}

// As the script's blocking search: the challenge stays in place, only the counter's digits change.
// The low-level calls: the one-shot SHA256() looks the algorithm up again on every call.
std::uint64_t first_counter(const Digest& challenge) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH + 20> input{};
    std::copy(challenge.begin(), challenge.end(), input.begin());
    char* digits = reinterpret_cast<char*>(input.data()) + challenge.size();
    SHA256_CTX context;
    Digest hash;
    for (std::uint64_t counter = 0;; counter++) {
        char* end = std::to_chars(digits, digits + 20, counter).ptr;
        SHA256_Init(&context);
        SHA256_Update(&context, input.data(), static_cast<std::size_t>(end - digits) + challenge.size());
        SHA256_Final(hash.data(), &context);
        if (leading_zero_bits(hash) >= difficulty) return counter;
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main() {
    std::vector<double> input_ms;
    std::string nonces;
    for (int i = 0; i < input_count; i++) {
        std::string token = to_hex(sha256("benchmark mailbox " + std::to_string(i)));
        Digest challenge = sha256(token + as_bytes(sha256("benchmark message " + std::to_string(i))));
        std::vector<double> solves;
        std::uint64_t nonce = 0;
        for (int round = 0; round < solves_per_input; round++) {
            auto start = std::chrono::steady_clock::now();
            nonce = first_counter(challenge);
            solves.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        input_ms.push_back(median(solves));
        nonces += (i ? ",\"" : "\"") + std::to_string(nonce) + "\"";
    }
    std::string times;
    for (double ms : input_ms) times += (times.empty() ? "" : ",") + std::to_string(ms);
    std::printf("{\"medianMs\":%.4f,\"inputMs\":[%s],\"nonces\":[%s]}\n", median(input_ms), times.c_str(), nonces.c_str());
}
