#pragma once
// Every benchmark also hands its figures to `make bench` (scripts/bench.sh), which ends the run
// with one summary table; run on its own (HUSHBOX_BENCH_FIGURES unset), a benchmark only prints.
#include <cstdio>
#include <cstdlib>

namespace hushbox::bench {

// One tab-separated line: figure, measured, baseline, baseline's value, unit. A figure without a
// baseline gives "" and 0.
inline void record_figure(const char* figure, double measured, const char* baseline, double baseline_value,
                          const char* unit) {
    const char* path = std::getenv("HUSHBOX_BENCH_FIGURES");
    if (!path || !*path) return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\t%.6g\t%s\t%.6g\t%s\n", figure, measured, baseline, baseline_value, unit);
        std::fclose(file);
    }
}

}  // namespace hushbox::bench
