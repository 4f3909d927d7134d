#pragma once
// Runs the registered benchmarks and then prints, for each pair, our time next to the baseline
// measured in the same run and their ratio (ours / baseline; below 1 means we are faster).
#include <benchmark/benchmark.h>

#include "bench/figures.hpp"

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hushbox::bench {

struct Pair {
    std::string label;
    std::string ours;      // benchmark names
    std::string baseline;
};

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // CPU time per iteration; with --benchmark_repetitions the median replaces single runs,
    // which steadies the ratio on a busy machine.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) nanoseconds_[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& nanoseconds() const { return nanoseconds_; }

private:
    std::map<std::string, double> nanoseconds_;
};

inline int run_and_print_ratios(int argc, char** argv, const std::vector<Pair>& pairs, const std::string& baseline_name) {
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-30s %14s %17s %8s\n", "input", "ours (ns)", (baseline_name + " (ns)").c_str(), "ratio");
    for (const Pair& pair : pairs) {
        const auto ours = reporter.nanoseconds().find(pair.ours);
        const auto base = reporter.nanoseconds().find(pair.baseline);
        if (ours == reporter.nanoseconds().end() || base == reporter.nanoseconds().end()) continue;
        std::printf("%-30s %14.1f %17.1f %8.2f\n", pair.label.c_str(), ours->second, base->second, ours->second / base->second);
        record_figure(pair.label.c_str(), ours->second, baseline_name.c_str(), base->second, "ns");
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace hushbox::bench
