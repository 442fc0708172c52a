#pragma once
// The console reporter of the benchmarks that compare against a baseline measured in the same
// run: it keeps each run's time per iteration (in ns) and its counters (as "<run>#<counter>"), so
// that main can print the ratios after the table in the form scripts/bench.sh collects.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qmbench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            perIteration[r.benchmark_name()] = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
            for (const auto& [name, counter] : r.counters) perIteration[r.benchmark_name() + "#" + name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Whether the run was measured with a time (or value) above zero.
    bool has(const std::string& run) const {
        const auto it = perIteration.find(run);
        return it != perIteration.end() && it->second > 0.0;
    }

    // Prints "ratio <name>: <ours / baseline>" when both were measured.
    void printRatio(const char* name, const std::string& ours, const std::string& baseline) const {
        if (perIteration.count(ours) && has(baseline))
            std::printf("ratio %s: %.3f\n", name, perIteration.at(ours) / perIteration.at(baseline));
    }

    std::map<std::string, double> perIteration;
};

}  // namespace qmbench
