#pragma once

// Shared main for the benchmark programs: runs the registered benchmarks and
// ends with "<program> ratio <number>", the reference's time per iteration
// divided by ours (higher is better), so noisy machines compare like with like.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace kavrix_bench {

class CollectingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

inline int run_with_ratio(int argc, char** argv, const char* program, const std::string& ours,
                          const std::string& reference) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto find = [&](const std::string& prefix) -> double {
    for (const auto& [name, t] : reporter.times) {
      if (name.rfind(prefix, 0) == 0) return t;
    }
    return 0.0;
  };
  double a = find(ours), b = find(reference);
  if (a <= 0.0 || b <= 0.0) {
    std::printf("%s ratio nan\n", program);
    return 1;
  }
  std::printf("%s ratio %.3f\n", program, b / a);
  return 0;
}

}  // namespace kavrix_bench
