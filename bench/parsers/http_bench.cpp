// Response-head parse throughput for heads with 0, 8 and 32 fields, next to a memchr scan for
// the blank line over the same bytes: the least any parser has to pay.
#include <array>
#include <cstring>
#include <string>

#include "bench/parsers/ratio_report.hpp"
#include "protocols/http/response_head.hpp"

namespace {

std::string make_head(int fields) {
    static const char* const names[] = {"Content-Type", "Content-Length", "Date", "Server", "Cache-Control",
                                        "X-Request-Id", "Strict-Transport-Security", "Vary"};
    static const char* const values[] = {"application/json; charset=utf-8", "1234", "Wed, 16 Dec 2026 02:45:00 GMT",
                                         "relay/1.0", "no-store, max-age=0", "4f1c2a9e-77b3-4d0a-9f3e-0c1d2e3f4a5b",
                                         "max-age=63072000; includeSubDomains", "Accept-Encoding"};
    std::string head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < fields; ++i) head += std::string(names[i % 8]) + ": " + values[i % 8] + "\r\n";
    return head + "\r\n";
}

// Finds the end of the head by hopping from newline to newline.
std::size_t blank_line_end(std::string_view bytes) {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* p = begin;
    while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
        const char* newline = static_cast<const char*>(found);
        if (newline + 1 < end && newline[1] == '\n') return static_cast<std::size_t>(newline + 2 - begin);
        if (newline + 2 < end && newline[1] == '\r' && newline[2] == '\n') return static_cast<std::size_t>(newline + 3 - begin);
        p = newline + 1;
    }
    return 0;
}

void ours(benchmark::State& state, int fields) {
    const std::string head = make_head(fields);
    std::array<hushbox::http::Header, 32> storage;
    for (auto _ : state) {
        auto parse = hushbox::http::parse_response_head(head, storage);
        benchmark::DoNotOptimize(parse);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}

void blank_line_scan(benchmark::State& state, int fields) {
    const std::string head = make_head(fields);
    for (auto _ : state) {
        std::string_view bytes = head;
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(blank_line_end(bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}

}  // namespace

BENCHMARK_CAPTURE(ours, 0 fields, 0)->Name("head/ours/0");
BENCHMARK_CAPTURE(blank_line_scan, 0 fields, 0)->Name("head/scan/0");
BENCHMARK_CAPTURE(ours, 8 fields, 8)->Name("head/ours/8");
BENCHMARK_CAPTURE(blank_line_scan, 8 fields, 8)->Name("head/scan/8");
BENCHMARK_CAPTURE(ours, 32 fields, 32)->Name("head/ours/32");
BENCHMARK_CAPTURE(blank_line_scan, 32 fields, 32)->Name("head/scan/32");

int main(int argc, char** argv) {
    return hushbox::bench::run_and_print_ratios(argc, argv,
                                                {{"response head, 0 fields", "head/ours/0", "head/scan/0"},
                                                 {"response head, 8 fields", "head/ours/8", "head/scan/8"},
                                                 {"response head, 32 fields", "head/ours/32", "head/scan/32"}},
                                                "memchr scan");
}
