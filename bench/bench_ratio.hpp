#pragma once

// Shared main for the benchmark programs: runs the registered benchmarks and
// ends with "<program> ratio <number>", the reference's time per iteration
// divided by ours (higher is better), so noisy machines compare like with like.
//
// Each benchmark runs five times, its runs interleaved at random with the
// others', and its fastest run counts: on a shared machine a neighbour slows
// everything by a quarter or more for a second or two, and interference only
// ever adds time. Flags on the command line come later and win.
//
// The heap runs with the thresholds the application sets at start, so that
// large allocations cost here what they cost there, whatever ran before;
// a program may keep glibc's own instead.

#include "qz_core/heap.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kavrix_bench {

class CollectingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        const auto [at, fresh] = times.try_emplace(run.benchmark_name(), run.GetAdjustedRealTime());
        if (!fresh) at->second = std::min(at->second, run.GetAdjustedRealTime());
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;  // the fastest run of each
};

enum class Heap { Application, GlibcDefaults };

inline void initialize(int& argc, char**& argv, Heap heap = Heap::Application) {
  if (heap == Heap::Application) qz::core::keep_reply_pages();
  static std::string repetitions = "--benchmark_repetitions=5";
  static std::string interleaving = "--benchmark_enable_random_interleaving=true";
  static std::vector<char*> args;
  args.assign(argv, argv + argc);
  args.insert(args.begin() + (argc > 0 ? 1 : 0), {repetitions.data(), interleaving.data()});
  argc = static_cast<int>(args.size());
  args.push_back(nullptr);
  argv = args.data();
  benchmark::Initialize(&argc, argv);
}

// A further ratio, printed after the first as "<program> <label> <number>".
struct ExtraRatio {
  const char* label;
  std::string ours, reference;
};

inline int run_with_ratio(int argc, char** argv, const char* program, const std::string& ours,
                          const std::string& reference, const std::vector<ExtraRatio>& extra = {},
                          Heap heap = Heap::Application) {
  initialize(argc, argv, heap);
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
  auto print = [&](const char* label, const std::string& a_name, const std::string& b_name) {
    double a = find(a_name), b = find(b_name);
    if (a <= 0.0 || b <= 0.0) {
      std::printf("%s %s nan\n", program, label);
      return false;
    }
    std::printf("%s %s %.3f\n", program, label, b / a);
    return true;
  };
  bool ok = print("ratio", ours, reference);
  for (const auto& r : extra) ok = print(r.label, r.ours, r.reference) && ok;
  return ok ? 0 : 1;
}

}  // namespace kavrix_bench
